/*
 * Builds a zenity command line, runs it and turns the exit status and captured output into a
 * DialogAnswer. File dialogs and yes/no questions share Run, which tests the outcome in a fixed
 * order: not started, ended by a signal, exit code, then output.
 */
#include "platform/platform_dialogs.h"

#include "platform/platform_process.h"

namespace plyra::platform {

namespace {

constexpr const char* kProgram = "zenity";

DialogAnswer Run(const std::vector<std::string>& argv, bool wants_path) {
    // The answer starts out as Failed, so the failing paths set only the text.
    DialogAnswer a;
    std::string out;
    const ChildOutcome r = RunProgramCapturingOutput(argv, out);
    if (!r.started) {
        a.text = "The file dialog program 'zenity' could not be started; install it to choose files.";
        return a;
    }
    if (r.signaled) {
        a.text = "The dialog program 'zenity' was ended by " + DescribeSignal(r.signal) + ".";
        return a;
    }
    if (r.exited && r.exit_code == 1) {
        a.kind = DialogAnswer::Kind::Cancelled;
        return a;
    }
    if (!r.exited || r.exit_code != 0) {
        a.text = "The dialog program 'zenity' failed (exit code " + std::to_string(r.exit_code) + ").";
        return a;
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    // A question yields no path, so only file dialogs take empty output as a cancel.
    if (wants_path && out.empty()) {
        a.kind = DialogAnswer::Kind::Cancelled;
        return a;
    }
    a.kind = DialogAnswer::Kind::Chosen;
    a.text = std::move(out);
    return a;
}

}  // namespace

std::vector<std::string> FileDialogArguments(const FileDialogRequest& request) {
    std::vector<std::string> argv = {kProgram, "--file-selection"};
    if (request.save) {
        argv.push_back("--save");
        argv.push_back("--confirm-overwrite");
    }
    argv.push_back("--title=" + request.title);
    if (!request.start.empty()) argv.push_back("--filename=" + request.start);
    // Entries are taken in pairs; a last label without patterns is dropped, so three entries give
    // one filter.
    for (size_t i = 0; i + 1 < request.filters.size(); i += 2)
        argv.push_back("--file-filter=" + request.filters[i] + " | " + request.filters[i + 1]);
    return argv;
}

DialogAnswer ShowFileDialog(const FileDialogRequest& request) { return Run(FileDialogArguments(request), true); }

DialogAnswer AskYesNo(const std::string& title, const std::string& text) {
    // With --no-markup zenity shows ampersands and angle brackets as typed instead of parsing
    // them.
    return Run({kProgram, "--question", "--title=" + title, "--text=" + text, "--no-markup"}, false);
}

}  // namespace plyra::platform

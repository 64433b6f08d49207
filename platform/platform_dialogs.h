#pragma once
// Native file dialogs and yes/no questions through the desktop's zenity
// program, run from an argument vector (never a shell, so no text of a
// title, path or filter is interpreted).

#include <string>
#include <vector>

namespace plyra::platform {

struct FileDialogRequest {
    std::string title;
    std::string start;                 // folder (ending in "/") or file to preselect; may be empty
    std::vector<std::string> filters;  // label, patterns, label, patterns, ...
    bool save = false;                 // save dialog: asks before replacing a file
};

struct DialogAnswer {
    enum class Kind { Chosen, Cancelled, Failed };
    Kind kind = Kind::Failed;
    std::string text;  // the chosen path (Chosen) or the reason (Failed)
};

// The argument vector for the request, program name first.
std::vector<std::string> FileDialogArguments(const FileDialogRequest& request);

// Shows the dialog and waits. Exit 0 with a path: Chosen (the output less
// its trailing line feed); exit 1: Cancelled; a missing program, another
// exit or a signal: Failed with a reason for the user.
DialogAnswer ShowFileDialog(const FileDialogRequest& request);

// A yes/no question: Chosen for yes, Cancelled for no, Failed as above.
DialogAnswer AskYesNo(const std::string& title, const std::string& text);

}  // namespace plyra::platform

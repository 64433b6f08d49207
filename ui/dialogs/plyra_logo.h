#pragma once
// The application logo and the release pill of the dialog headers. This
// platform has no icon resources in the executable, so the logo is always
// the vector drawing.

namespace vesk_uv::ui {

// One square layout item of `size` pixels at the cursor.
void DrawPlyraAppLogo(float size);
// A pill-shaped label in the live theme's badge colours.
void DrawPlyraPillBadge(const char* text);
// Drops what the logo holds of the GUI (nothing for the vector logo).
void ReleasePlyraAppLogo();

}  // namespace vesk_uv::ui

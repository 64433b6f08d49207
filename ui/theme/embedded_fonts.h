#pragma once
// The interface face compiled into the program: Lato Medium (SIL Open Font
// License 1.1), taken from the installed font when the program is built.
// Its size is 0 when the build found no such font.

namespace vesk_uv::ui {

extern const unsigned char kLatoMediumData[];
extern const unsigned int kLatoMediumSize;

}  // namespace vesk_uv::ui

#pragma once
// The short hover delay of tooltips, kept per hovered item: the timer starts
// when the pointer comes onto an item (disabled items too, when allowed) and
// restarts on every other item or after a frame without hover.

namespace vesk_uv::ui {

constexpr float kTooltipHoverDelay = 0.15f;

// True when the last submitted item has been hovered for `delay_seconds`.
bool ItemHoveredWithDelay(bool allow_when_disabled, float delay_seconds);

}  // namespace vesk_uv::ui

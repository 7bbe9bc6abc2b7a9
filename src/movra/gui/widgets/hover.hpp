#pragma once
// The discreet hover tint of the toolbar, and the fixed-size cells that hold the transport and
// Tap buttons. GUI thread only.

class QFrame;
class QWidget;

namespace movra {

// Background of every fixed cell when it is made (the theme walk recolours it later).
inline constexpr const char* kCellBackground = "#23000e";

// Gives `widget` the hover tint: on pointer entry and on keyboard focus its background becomes
// tint_auto(parent background, amount); on exit and on focus loss it returns to the parent's
// background. Also lets the widget take keyboard focus. Border and size never change. The tint
// lives as long as the widget (it is a child object of it).
void add_hover_soft(QWidget* widget, double amount = 0.12);

// A frame of exactly w x h pixels under `parent`, background "#23000e", that never resizes to
// its content; a widget added to its layout fills it. Owned by `parent`.
QFrame* _square_cell(QWidget* parent, int w, int h);

}  // namespace movra

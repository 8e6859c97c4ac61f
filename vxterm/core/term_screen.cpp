#include "core/term_screen.h"

int CTermScreen::InitScreen(int, int, int, int) { return 0; }
void CTermScreen::FreeScreen() {}
void CTermScreen::ClearScreenBuffer() {}
void CTermScreen::PutTerminalText(const uint8_t*, int) {}
void CTermScreen::PutDumbText(const uint8_t*, int) {}
void CTermScreen::SetCapabilityParams(const int*, int, const uint8_t*, int, int) {}
void CTermScreen::Dispatch(const CapabilityCall&) {}
void CTermScreen::SetTranslation(int, int) {}
void CTermScreen::back_tab() {}
void CTermScreen::bell() {}
void CTermScreen::carriage_return() {}
void CTermScreen::change_scroll_region() {}
void CTermScreen::clear_line() {}
void CTermScreen::clear_screen() {}
void CTermScreen::clr_eol() {}
void CTermScreen::clr_eos() {}
void CTermScreen::cursor_address() {}
void CTermScreen::cursor_down() {}
void CTermScreen::cursor_home() {}
void CTermScreen::cursor_invisible() {}
void CTermScreen::cursor_left() {}
void CTermScreen::cursor_normal() {}
void CTermScreen::cursor_right() {}
void CTermScreen::cursor_up() {}
void CTermScreen::delete_character() {}
void CTermScreen::delete_line() {}
void CTermScreen::enter_alt_charset_mode() {}
void CTermScreen::enter_reverse_mode() {}
void CTermScreen::enter_standout_mode() {}
void CTermScreen::exit_alt_charset_mode() {}
void CTermScreen::exit_attribute_mode() {}
void CTermScreen::exit_standout_mode() {}
void CTermScreen::insert_character() {}
void CTermScreen::insert_line() {}
void CTermScreen::parm_down_cursor() {}
void CTermScreen::parm_left_cursor() {}
void CTermScreen::parm_right_cursor() {}
void CTermScreen::parm_up_cursor() {}
void CTermScreen::restore_cursor() {}
void CTermScreen::reset_2string() {}
void CTermScreen::save_cursor() {}
void CTermScreen::scroll_forward() {}
void CTermScreen::scroll_reverse() {}
void CTermScreen::set_attribute() {}
void CTermScreen::tab() {}
void CTermScreen::report_cursor_position() {}
void CTermScreen::SetSelection(int, int, int, int, bool) {}
std::string CTermScreen::CopyText(int, int, int, int) const { return {}; }
ScreenChanges CTermScreen::TakeChanges() { return {}; }
const uint8_t* CTermScreen::LineChars(int) const { return nullptr; }
const uint16_t* CTermScreen::LineAttrs(int) const { return nullptr; }
const CapabilityHandler kCapabilityHandlers[kCapabilityCount] = {
    &CTermScreen::back_tab,
    &CTermScreen::bell,
    &CTermScreen::carriage_return,
    &CTermScreen::change_scroll_region,
    &CTermScreen::clear_line,
    &CTermScreen::clear_screen,
    &CTermScreen::clr_eol,
    &CTermScreen::clr_eos,
    &CTermScreen::cursor_address,
    &CTermScreen::cursor_down,
    &CTermScreen::cursor_home,
    &CTermScreen::cursor_invisible,
    &CTermScreen::cursor_left,
    &CTermScreen::cursor_normal,
    &CTermScreen::cursor_right,
    &CTermScreen::cursor_up,
    &CTermScreen::delete_character,
    &CTermScreen::delete_line,
    &CTermScreen::enter_alt_charset_mode,
    &CTermScreen::enter_reverse_mode,
    &CTermScreen::enter_standout_mode,
    &CTermScreen::exit_alt_charset_mode,
    &CTermScreen::exit_attribute_mode,
    &CTermScreen::exit_standout_mode,
    &CTermScreen::insert_character,
    &CTermScreen::insert_line,
    &CTermScreen::parm_down_cursor,
    &CTermScreen::parm_left_cursor,
    &CTermScreen::parm_right_cursor,
    &CTermScreen::parm_up_cursor,
    &CTermScreen::restore_cursor,
    &CTermScreen::reset_2string,
    &CTermScreen::save_cursor,
    &CTermScreen::scroll_forward,
    &CTermScreen::scroll_reverse,
    &CTermScreen::set_attribute,
    &CTermScreen::tab,
    &CTermScreen::report_cursor_position,
};

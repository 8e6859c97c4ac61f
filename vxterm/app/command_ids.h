// The command ids of the menus and toolbars.
#pragma once

namespace vxterm::cmd {

// Actions carry these ids as decimal object names that CChildFrame reads back with toInt, where a
// nameless action gives 0, so an id must be unique and not 0.
inline constexpr int kFileNew = 57600;
inline constexpr int kProfileOpen = 32797;
inline constexpr int kProfileSave = 32791;
inline constexpr int kProfileSaveAs = 32798;
inline constexpr int kCloseAll = 32799;
inline constexpr int kAppExit = 32793;
inline constexpr int kAppAbout = 57664;
inline constexpr int kHelp = 32811;
inline constexpr int kMainToolBar = 145;
// CChildFrame toggles its toolbar for this one itself instead of asking the view.
inline constexpr int kPortToolBar = 144;

inline constexpr int kPortDisable = 32792;
inline constexpr int kPortEnable = 32794;
// The port button holds one of these two as its "command" property; its click runs kPortEnable or
// kPortDisable.
inline constexpr int kPortDisableButton = 32808;
inline constexpr int kPortEnableButton = 32809;
inline constexpr int kProperties = 32772;
inline constexpr int kClearScreenCommand = 32773;
inline constexpr int kRts = 32774;
inline constexpr int kDtr = 32775;
inline constexpr int kCapture = 32776;
inline constexpr int kSendBreak = 32777;
inline constexpr int kClosePort = 32810;
inline constexpr int kCopy = 57634;
inline constexpr int kDoubleByte = 32813;
inline constexpr int kFont = 32778;
inline constexpr int kFileTransfer = 32779;
inline constexpr int kSendPattern = 32780;

}  // namespace vxterm::cmd

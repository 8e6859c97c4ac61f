// Terminal descriptions: the files "ansi" and "vt100" beside the program name the sequences the
// host sends for 38 screen operations, the sequences 21 PC keys send, and the screen size. A
// description becomes a match tree for received sequences and a key table. No Qt: the program
// shows the messages that the loader hands back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

constexpr int kCapabilityCount = 38;
constexpr int kKeyCount = 21;
constexpr int kMatchNodeCount = 100;
constexpr int kKeyStoreSize = 512;

// Output capabilities by index; the index is the handler's place in CTermScreen's table.
enum CapabilityIndex : int {
  kBackTab, kBell, kCarriageReturn, kChangeScrollRegion, kClearLine, kClearScreen, kClrEol,
  kClrEos, kCursorAddress, kCursorDown, kCursorHome, kCursorInvisible, kCursorLeft,
  kCursorNormal, kCursorRight, kCursorUp, kDeleteCharacter, kDeleteLine, kEnterAltCharsetMode,
  kEnterReverseMode, kEnterStandoutMode, kExitAltCharsetMode, kExitAttributeMode,
  kExitStandoutMode, kInsertCharacter, kInsertLine, kParmDownCursor, kParmLeftCursor,
  kParmRightCursor, kParmUpCursor, kRestoreCursor, kReset2String, kSaveCursor, kScrollForward,
  kScrollReverse, kSetAttribute, kTab, kReportCursorPosition
};
static_assert(kReportCursorPosition + 1 == kCapabilityCount);

extern const char* const kCapabilityNames[kCapabilityCount];  // "back_tab" ...
extern const char* const kKeyNames[kKeyCount];                // "key_up" ...
extern const uint8_t kKeyVirtualKeys[kKeyCount];              // the virtual key each key serves

// Match node flags. On the last node of a sequence the modifier bits of the sequence join the
// node's kind (0x10 or 0x80 stays, so a final "%d" still matches a number).
constexpr uint8_t kNodeNumber = 0x10;      // "%d"
constexpr uint8_t kNodeAnyByte = 0x80;     // "%."
constexpr uint8_t kModOneBased = 0x01;     // "%i": parameters count from 1
constexpr uint8_t kModColumnFirst = 0x02;  // "%r": the two parameters come column first
constexpr uint8_t kNoCapability = 0xFE;
constexpr uint8_t kNoNode = 0xFF;

struct MatchNode {
  uint8_t byte = 0;  // literal byte; 0 for a parameter node
  uint8_t flags = 0;
  uint8_t capability = kNoCapability;
  uint8_t alternative = kNoNode;  // next node to try at the same position
  uint8_t next = kNoNode;         // first node of the following position; none ends the sequence
};
static_assert(sizeof(MatchNode) == 5);

struct KeyEntry {
  uint16_t offset = 0;  // into the key store
  int16_t length = -1;  // -1: not defined
};

struct CTermCap {
  int useCount = 0;  // 0: not loaded
  KeyEntry keys[kKeyCount];
  MatchNode nodes[kMatchNodeCount];
  int nodeCount = 0;
  uint8_t keyStore[kKeyStoreSize] = {};
  int keyStoreUsed = 0;
  int keyIndex[256];  // virtual key -> key number or -1
  int columns = 80;
  int lines = 25;

  CTermCap() { Clear(); }
  void Clear();  // empties every table; size back to 80 x 25
};

// Terminal types: 0 ANSI, 1 VT100, 2 Dumb Terminal (no description).
constexpr int kTypeAnsi = 0;
constexpr int kTypeVt100 = 1;
constexpr int kTypeDumb = 2;

// One per port: its type, the size to use, and the type's shared description (none for type 2).
struct TermCapRef {
  int type = kTypeDumb;
  int columns = 80;
  int lines = 25;
  const CTermCap* cap = nullptr;
};

// A failed load: the message number (55 open, 56 read, 57 syntax), its %1 (the type's file name
// or the line number) and the file's path, which the program uses as the box's caption.
struct TermcapError {
  int message = 0;
  std::string argument;
  std::string path;
};

// The message text with %1 filled in, e.g. "Termcap file syntax error : line 12".
std::string TermcapMessageText(const TermcapError& error);

// The file name of a type's description: "ansi", "vt100"; empty for type 2.
const char* TermcapFileName(int type);

// Takes a reference on the type's shared description, loading it from folder on first use.
// 1 done; 0 failed with error filled (the caller shows it). Thread-safe.
int AcquireTermcap(TermCapRef& ref, int type, const std::filesystem::path& folder,
                   TermcapError& error);
// Drops the reference; a loaded description stays until the program ends.
void ReleaseTermcap(TermCapRef& ref);

// Reads one description file into cap (emptied first). 1 loaded (use count 1), 0 failed.
int LoadTermcap(CTermCap& cap, const std::filesystem::path& file, TermcapError& error);

// The steps of loading, for callers and tests that need them alone. Each returns 1 or 0 (syntax).
int SplitTermcapLine(const std::string& line, std::string& name, std::string& value);
int AddSequence(CTermCap& cap, int capability, const std::string& value);
int AddKeySequence(CTermCap& cap, int key, const std::string& value);

// One matcher step from node: a number step (numberStep) or a byte step with byte. Sets done and
// capability (-2 none, -1 no match) and returns the matched node's flags (0 on no match).
int MatchSequenceByte(const CTermCap& cap, uint8_t byte, int& node, int& done, int& capability,
                      bool numberStep);

// The node of the alternatives from node that such a step matches; -1 when none does.
int MatchingNode(const CTermCap& cap, int node, uint8_t byte, bool numberStep);
// The rest of a step once the matching node (or -1) is known: as MatchSequenceByte.
inline int TakeMatchingNode(const CTermCap& cap, int matched, int& node, int& done,
                            int& capability) {
  if (matched < 0) {
    done = 1;
    capability = -1;
    return 0;
  }
  const MatchNode& m = cap.nodes[matched];
  capability = m.capability == kNoCapability ? -2 : m.capability;
  done = m.next == kNoNode;
  node = done ? matched : m.next;
  return m.flags;
}

// The bytes key virtualKey sends: 1 and its sequence, or 0 and the key code itself as one byte.
// cap may be null (type 2).
int LookupKeySequence(const CTermCap* cap, int virtualKey, std::string& bytes);

// 1 for backspace (0x08), the one key whose translation the character handler does.
int IsCharKey(int virtualKey);

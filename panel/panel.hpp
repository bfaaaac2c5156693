// The panel interface records every gauge module is built from, shared by the Windows target
// build and the 32-bit host build. Every record here is read by the panel system byte by byte, so
// its size and every field offset are pinned with static_asserts: the two builds must agree.
//
// Records are packed to 4 bytes: the interface places doubles on 4-byte boundaries (the value of
// a module variable sits at offset 12), which the Windows ABI would otherwise pad to 8.
#pragma once

#include <cstddef>
#include <cstdint>

// The one calling convention of the interface: arguments pushed last to first, removed by the
// routine that is called (stdcall). Used for every routine the panel system calls and for every
// panel service a module calls.
#define PANEL_CALL __attribute__((stdcall))

namespace panel {

using u8 = std::uint8_t;
using u32 = std::uint32_t;
using s32 = std::int32_t;

static_assert(sizeof(void*) == 4, "the panel interface is 32-bit only");
static_assert(sizeof(double) == 8);

struct ElementHeader;
struct GaugeHeader;
struct MouseRect;
struct MousePoint;
struct ModuleVariable;

using ModuleRoutine = void(PANEL_CALL*)();         // initialisation and shutdown
using LifecycleRoutine = u32(PANEL_CALL*)();       // query, initialise, update, draw, kill
using LifecycleArgRoutine = u32(PANEL_CALL*)(u32); // install, generate
using UpdateCallback = double(PANEL_CALL*)(void*); // module variable (610) or element (700)
using MouseFunction = u32(PANEL_CALL*)(MousePoint*, u32);

#pragma pack(push, 4)

// ---- Module record and import table -----------------------------------------------------------

inline constexpr u32 kModuleId = 0x13;
inline constexpr u32 kServiceTableId = 0x0F;

template <std::size_t N> struct ModuleRecord {
    u32 module_id;
    ModuleRoutine initialise;
    ModuleRoutine shutdown;
    u32 reserved[3];
    GaugeHeader* gauges[N + 1]; // the gauge list, closed by a zero word
};
static_assert(sizeof(ModuleRecord<1>) == 24 + 8);
static_assert(sizeof(ModuleRecord<8>) == 24 + 36);
static_assert(offsetof(ModuleRecord<1>, module_id) == 0);
static_assert(offsetof(ModuleRecord<1>, initialise) == 4);
static_assert(offsetof(ModuleRecord<1>, shutdown) == 8);
static_assert(offsetof(ModuleRecord<1>, reserved) == 12);
static_assert(offsetof(ModuleRecord<1>, gauges) == 24);

struct ImportEntry {
    u32 table_id;
    void** table; // written by the panel system: the address of its service table
};
struct ImportTableRecord {
    ImportEntry entry;
    ImportEntry terminator;
};
static_assert(sizeof(ImportEntry) == 8);
static_assert(sizeof(ImportTableRecord) == 16);
static_assert(offsetof(ImportTableRecord, entry) + offsetof(ImportEntry, table) == 4);
static_assert(offsetof(ImportTableRecord, terminator) == 8);

// ---- Gauge header -----------------------------------------------------------------------------

inline constexpr u32 kVersion610 = 610;
inline constexpr u32 kVersion700 = 700;

// The first 88 bytes, which are the whole version-610 header and the start of a version-700 one.
struct GaugeHeader {
    u32 version;
    const char* name;
    ElementHeader** root_slot;
    LifecycleRoutine query;
    LifecycleArgRoutine install;
    LifecycleRoutine initialise;
    LifecycleRoutine update;
    LifecycleArgRoutine generate;
    LifecycleRoutine draw;
    LifecycleRoutine kill;
    u32 reserved40;
    u32 default_size;
    u32 reserved48[8];
    MouseRect* mouse_list; // 0 in version 610: the install routine hands the list over
    u32 reserved84;
};
static_assert(sizeof(GaugeHeader) == 88);
static_assert(offsetof(GaugeHeader, version) == 0);
static_assert(offsetof(GaugeHeader, name) == 4);
static_assert(offsetof(GaugeHeader, root_slot) == 8);
static_assert(offsetof(GaugeHeader, query) == 12);
static_assert(offsetof(GaugeHeader, install) == 16);
static_assert(offsetof(GaugeHeader, initialise) == 20);
static_assert(offsetof(GaugeHeader, update) == 24);
static_assert(offsetof(GaugeHeader, generate) == 28);
static_assert(offsetof(GaugeHeader, draw) == 32);
static_assert(offsetof(GaugeHeader, kill) == 36);
static_assert(offsetof(GaugeHeader, reserved40) == 40);
static_assert(offsetof(GaugeHeader, default_size) == 44);
static_assert(offsetof(GaugeHeader, reserved48) == 48);
static_assert(offsetof(GaugeHeader, mouse_list) == 80);
static_assert(offsetof(GaugeHeader, reserved84) == 84);

struct GaugeHeader700 {
    GaugeHeader base;
    u32 reserved88[8];
};
static_assert(sizeof(GaugeHeader700) == 120);
static_assert(offsetof(GaugeHeader700, reserved88) == 88);

// ---- Element header, failure lists, element kinds ---------------------------------------------

enum ElementKind : u32 { kStaticImage = 0, kNeedle = 1, kSlider = 3, kIcon = 4 };

struct FailurePair {
    u32 key;
    u32 action;
};
static_assert(sizeof(FailurePair) == 8);

struct ElementHeader {
    u32 kind;
    u32 bitmap_id;
    s32 x;
    s32 y;
    s32 previous_x; // host word
    s32 previous_y; // host word
    s32 image_offset_x;
    s32 image_offset_y;
    GaugeHeader* gauge;
    ElementHeader* previous; // host word
    ElementHeader** next_list;
    FailurePair* failure_list;
    u32 image_flags;
    u32 extra_flags;
    u32 reserved;
};
static_assert(sizeof(ElementHeader) == 60);
static_assert(offsetof(ElementHeader, kind) == 0);
static_assert(offsetof(ElementHeader, bitmap_id) == 4);
static_assert(offsetof(ElementHeader, x) == 8);
static_assert(offsetof(ElementHeader, y) == 12);
static_assert(offsetof(ElementHeader, previous_x) == 16);
static_assert(offsetof(ElementHeader, previous_y) == 20);
static_assert(offsetof(ElementHeader, image_offset_x) == 24);
static_assert(offsetof(ElementHeader, image_offset_y) == 28);
static_assert(offsetof(ElementHeader, gauge) == 32);
static_assert(offsetof(ElementHeader, previous) == 36);
static_assert(offsetof(ElementHeader, next_list) == 40);
static_assert(offsetof(ElementHeader, failure_list) == 44);
static_assert(offsetof(ElementHeader, image_flags) == 48);
static_assert(offsetof(ElementHeader, extra_flags) == 52);
static_assert(offsetof(ElementHeader, reserved) == 56);

// The binding of an element (or of a module on its own) to one simulator variable. The panel
// system writes the value: a double for most tokens, a 32-bit integer in the first four bytes
// for integer tokens.
struct ModuleVariable {
    u32 token;
    u32 host4;
    u32 host8;
    union {
        double value;
        u32 int_value;
    };
    u8 host20[8];
};
static_assert(sizeof(ModuleVariable) == 28);
static_assert(offsetof(ModuleVariable, token) == 0);
static_assert(offsetof(ModuleVariable, host4) == 4);
static_assert(offsetof(ModuleVariable, host8) == 8);
static_assert(offsetof(ModuleVariable, value) == 12);
static_assert(offsetof(ModuleVariable, int_value) == 12);
static_assert(offsetof(ModuleVariable, host20) == 20);

struct StaticImage610 {
    ElementHeader header;
    u32 host[5]; // host[0]: the panel system's record for the image, written by install
};
static_assert(sizeof(StaticImage610) == 80);
static_assert(offsetof(StaticImage610, host) == 60);

struct StaticImage700 {
    ElementHeader header;
    u32 host[9];
};
static_assert(sizeof(StaticImage700) == 96);
static_assert(offsetof(StaticImage700, host) == 60);

struct NonlinearityEntry {
    s32 x;
    s32 y;
    double value;
    u8 host[8];
};
static_assert(sizeof(NonlinearityEntry) == 24);
static_assert(offsetof(NonlinearityEntry, x) == 0);
static_assert(offsetof(NonlinearityEntry, y) == 4);
static_assert(offsetof(NonlinearityEntry, value) == 8);
static_assert(offsetof(NonlinearityEntry, host) == 16);

struct Needle610 {
    ElementHeader header;
    ModuleVariable variable;
    UpdateCallback callback;
    u32 reserved92[3];
    s32 pair[2];
    NonlinearityEntry* table;
    u32 table_count;
    s32 motion_limit;
    u32 host124[25];
};
static_assert(sizeof(Needle610) == 224);
static_assert(offsetof(Needle610, variable) == 60);
static_assert(offsetof(Needle610, callback) == 88);
static_assert(offsetof(Needle610, reserved92) == 92);
static_assert(offsetof(Needle610, pair) == 104);
static_assert(offsetof(Needle610, table) == 112);
static_assert(offsetof(Needle610, table_count) == 116);
static_assert(offsetof(Needle610, motion_limit) == 120);
static_assert(offsetof(Needle610, host124) == 124);

struct Icon700 {
    ElementHeader header;
    ModuleVariable variable;
    u32 reserved88[6];
    s32 image_count;
    u32 reserved116[4];
    UpdateCallback callback;
};
static_assert(sizeof(Icon700) == 136);
static_assert(offsetof(Icon700, variable) == 60);
static_assert(offsetof(Icon700, variable) + offsetof(ModuleVariable, value) == 72);
static_assert(offsetof(Icon700, reserved88) == 88);
static_assert(offsetof(Icon700, image_count) == 112);
static_assert(offsetof(Icon700, reserved116) == 116);
static_assert(offsetof(Icon700, callback) == 132);

struct Slider700 {
    ElementHeader header;
    u32 reserved60[11];
    ModuleVariable vertical;
    u32 reserved132;
    double vertical_scale;
    u32 reserved144[7];
    UpdateCallback callback;
    u32 reserved176[4];
};
static_assert(sizeof(Slider700) == 192);
static_assert(offsetof(Slider700, reserved60) == 60);
static_assert(offsetof(Slider700, vertical) == 104);
static_assert(offsetof(Slider700, vertical) + offsetof(ModuleVariable, value) == 116);
static_assert(offsetof(Slider700, reserved132) == 132);
static_assert(offsetof(Slider700, vertical_scale) == 136);
static_assert(offsetof(Slider700, reserved144) == 144);
static_assert(offsetof(Slider700, callback) == 172);
static_assert(offsetof(Slider700, reserved176) == 176);

// Image flag words used by the gauges.
inline constexpr u32 kImageFlagsRoot700 = 0x11;
inline constexpr u32 kImageFlagsOver = 0x3;
inline constexpr u32 kImageFlagsRoot610 = 0x4001;
inline constexpr u32 kImageFlagsNeedle610 = 0x4003;

// ---- Mouse rectangles -------------------------------------------------------------------------

enum MouseRectType : u32 {
    kMouseEndList = 0,
    kMouseParent = 1,
    kMouseChild = 2,
    kMouseEndParent = 3
};

inline constexpr u32 kMouseLeftSingle = 0x20000000; // every child answers this action
inline constexpr u32 kMouseLeftDrag = 0x00800000;   // the second action of the quadrant columns

struct MousePoint {
    s32 x;
    s32 y;
};
static_assert(sizeof(MousePoint) == 8);

struct MouseRect {
    u32 type;
    s32 x;
    s32 y;
    s32 width;
    s32 height;
    s32 cursor;
    u32 help_id;
    u32 mouse_flags;
    u32 event_id;
    MouseFunction function;
    u32 user;
};
static_assert(sizeof(MouseRect) == 44);
static_assert(offsetof(MouseRect, type) == 0);
static_assert(offsetof(MouseRect, x) == 4);
static_assert(offsetof(MouseRect, y) == 8);
static_assert(offsetof(MouseRect, width) == 12);
static_assert(offsetof(MouseRect, height) == 16);
static_assert(offsetof(MouseRect, cursor) == 20);
static_assert(offsetof(MouseRect, help_id) == 24);
static_assert(offsetof(MouseRect, mouse_flags) == 28);
static_assert(offsetof(MouseRect, event_id) == 32);
static_assert(offsetof(MouseRect, function) == 36);
static_assert(offsetof(MouseRect, user) == 40);

#pragma pack(pop)

constexpr MouseRect mouse_parent(s32 x, s32 y, s32 w, s32 h, u32 help_id) {
    return {kMouseParent, x, y, w, h, -1, help_id, 0, 0, nullptr, 0};
}
constexpr MouseRect mouse_child(s32 x, s32 y, s32 w, s32 h, s32 cursor, MouseFunction fn,
                                u32 flags = kMouseLeftSingle) {
    return {kMouseChild, x, y, w, h, cursor, 0, flags, 0, fn, 0};
}
constexpr MouseRect mouse_end_parent() {
    return {kMouseEndParent, 0, 0, 0, 0, -1, 0, 0, 0, nullptr, 0};
}
constexpr MouseRect mouse_end_list() {
    return {kMouseEndList, 0, 0, 0, 0, -1, 0, 0, 0, nullptr, 0};
}

// ---- Truncation -------------------------------------------------------------------------------

// A simulator value becomes an integer the way the x87 store does: toward zero, the low 32 bits
// kept as an unsigned number; NaN and values outside the signed 64-bit range give 0 (the store's
// "integer indefinite" has zero low bits).
inline u32 truncate(double v) {
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
    return static_cast<u32>(static_cast<std::int64_t>(v));
}

} // namespace panel

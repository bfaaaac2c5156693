// The panel services a module calls, by byte offset into the service table whose address the
// panel system writes into the module's ImportTable, and the lifecycle forwarders built on them.
#pragma once

#include "panel/panel.hpp"

// The two records a module exports. The Windows build exports them through the module's .def file
// (by ordinal); the host shared object, built with hidden visibility, marks them visible.
#if defined(_WIN32)
#define PANEL_EXPORT
#else
#define PANEL_EXPORT __attribute__((visibility("default")))
#endif

// Every module defines this record (see PANEL_MODULE_ROUTINES); it is exported as ordinal 1.
extern "C" PANEL_EXPORT panel::ImportTableRecord ImportTable;

namespace panel {

enum ServiceOffset : u32 {
    kQueryElementTree = 96,
    kInstallElementTree = 100,
    kInitialiseElementTree = 104,
    kUpdateElementTree = 108,
    kGenerateElementTree = 112,
    kDrawElementTree = 116,
    kKillElementTree = 124,
    kAttachMouseList = 128,
    kArmMouseList = 132,
    kDetachMouseList = 136,
    kFireKeyEvent = 144,
    kPrepareModuleVariable = 152,
    kRefreshModuleVariable = 160,
};

// The signature of each service, by offset.
template <u32 Offset> struct ServiceType;
template <> struct ServiceType<kQueryElementTree> {
    using type = u32(PANEL_CALL*)(ElementHeader*);
};
template <> struct ServiceType<kInstallElementTree> {
    using type = u32(PANEL_CALL*)(ElementHeader*, u32);
};
template <> struct ServiceType<kInitialiseElementTree> {
    using type = u32(PANEL_CALL*)(ElementHeader*);
};
template <> struct ServiceType<kUpdateElementTree> {
    using type = u32(PANEL_CALL*)(ElementHeader*);
};
template <> struct ServiceType<kGenerateElementTree> {
    using type = u32(PANEL_CALL*)(ElementHeader*, u32);
};
template <> struct ServiceType<kDrawElementTree> { using type = u32(PANEL_CALL*)(ElementHeader*); };
template <> struct ServiceType<kKillElementTree> { using type = u32(PANEL_CALL*)(ElementHeader*); };
template <> struct ServiceType<kAttachMouseList> {
    using type = u32(PANEL_CALL*)(MouseRect*, GaugeHeader*, u32);
};
template <> struct ServiceType<kArmMouseList> {
    using type = u32(PANEL_CALL*)(MouseRect*, GaugeHeader*);
};
template <> struct ServiceType<kDetachMouseList> {
    using type = u32(PANEL_CALL*)(MouseRect*, GaugeHeader*);
};
template <> struct ServiceType<kFireKeyEvent> { using type = u32(PANEL_CALL*)(u32, u32); };
template <> struct ServiceType<kPrepareModuleVariable> {
    using type = u32(PANEL_CALL*)(ModuleVariable*);
};
template <> struct ServiceType<kRefreshModuleVariable> {
    using type = u32(PANEL_CALL*)(ModuleVariable*);
};

// Calls the service at Offset through the table pointer the panel system left in ImportTable.
template <u32 Offset, class... Args> inline u32 call_service(Args... args) {
    auto fn =
        reinterpret_cast<typename ServiceType<Offset>::type>(ImportTable.entry.table[Offset / 4]);
    return fn(args...);
}

inline u32 fire_key_event(u32 event, u32 value) {
    return call_service<kFireKeyEvent>(event, value);
}
inline u32 prepare_module_variable(ModuleVariable* v) {
    return call_service<kPrepareModuleVariable>(v);
}
inline u32 refresh_module_variable(ModuleVariable* v) {
    return call_service<kRefreshModuleVariable>(v);
}

// Version-610 lifecycle routines of one gauge: each hands the gauge's root element to the panel
// system's generic step; install and kill also hand over and take back the mouse list.
template <ElementHeader** RootSlot, MouseRect* List, GaugeHeader* Header> struct Forwarders610 {
    static u32 PANEL_CALL query() { return call_service<kQueryElementTree>(*RootSlot); }
    static u32 PANEL_CALL install(u32 arg) {
        ElementHeader* root = *RootSlot;
        call_service<kInstallElementTree>(root, arg);
        // The panel system has just stored its image record's address in the root's first host
        // word; the mouse list is attached to that record's second word.
        u32 image_record = reinterpret_cast<StaticImage610*>(root)->host[0];
        call_service<kAttachMouseList>(List, Header, image_record + 4);
        return call_service<kArmMouseList>(List, Header);
    }
    static u32 PANEL_CALL initialise() { return call_service<kInitialiseElementTree>(*RootSlot); }
    static u32 PANEL_CALL update() { return call_service<kUpdateElementTree>(*RootSlot); }
    static u32 PANEL_CALL generate(u32 arg) {
        return call_service<kGenerateElementTree>(*RootSlot, arg);
    }
    static u32 PANEL_CALL draw() { return call_service<kDrawElementTree>(*RootSlot); }
    static u32 PANEL_CALL kill() {
        call_service<kDetachMouseList>(List, Header);
        return call_service<kKillElementTree>(*RootSlot);
    }
};

// Version-700 lifecycle routines: only the element-tree step. Each gauge gets its own set that
// passes its own root, so that whichever gauge the panel system drives, it is that gauge's tree.
template <ElementHeader** RootSlot> struct Forwarders700 {
    static u32 PANEL_CALL query() { return call_service<kQueryElementTree>(*RootSlot); }
    static u32 PANEL_CALL install(u32 arg) {
        return call_service<kInstallElementTree>(*RootSlot, arg);
    }
    static u32 PANEL_CALL initialise() { return call_service<kInitialiseElementTree>(*RootSlot); }
    static u32 PANEL_CALL update() { return call_service<kUpdateElementTree>(*RootSlot); }
    static u32 PANEL_CALL generate(u32 arg) {
        return call_service<kGenerateElementTree>(*RootSlot, arg);
    }
    static u32 PANEL_CALL draw() { return call_service<kDrawElementTree>(*RootSlot); }
    static u32 PANEL_CALL kill() { return call_service<kKillElementTree>(*RootSlot); }
};

// The seven routine fields of a gauge header, in header order, for a forwarder set F.
#define PANEL_LIFECYCLE(F)                                                                         \
    &F::query, &F::install, &F::initialise, &F::update, &F::generate, &F::draw, &F::kill

// The seven routine fields of a version-700 gauge whose root slot is `slot`: one line per gauge.
#define PANEL_FORWARDERS_700(slot) PANEL_LIFECYCLE(::panel::Forwarders700<&slot>)

// A version-610 gauge header with its own forwarders.
constexpr GaugeHeader make_header_610(const char* name, ElementHeader** root_slot,
                                      LifecycleRoutine query, LifecycleArgRoutine install,
                                      LifecycleRoutine initialise, LifecycleRoutine update,
                                      LifecycleArgRoutine generate, LifecycleRoutine draw,
                                      LifecycleRoutine kill, u32 default_size) {
    return {kVersion610, name, root_slot, query,        install, initialise, update, generate,
            draw,        kill, 0,         default_size, {},      nullptr,    0};
}

constexpr GaugeHeader700 make_header_700(const char* name, ElementHeader** root_slot,
                                         LifecycleRoutine query, LifecycleArgRoutine install,
                                         LifecycleRoutine initialise, LifecycleRoutine update,
                                         LifecycleArgRoutine generate, LifecycleRoutine draw,
                                         LifecycleRoutine kill, u32 default_size,
                                         MouseRect* mouse_list) {
    return {{kVersion700,
             name,
             root_slot,
             query,
             install,
             initialise,
             update,
             generate,
             draw,
             kill,
             0,
             default_size,
             {},
             mouse_list,
             0},
            {}};
}

} // namespace panel

// Library-level routines every module has: the entry routine (succeeds for every reason and does
// nothing else), the empty initialisation and shutdown routines, and the import table.
#define PANEL_MODULE_ROUTINES()                                                                    \
    extern "C" PANEL_EXPORT int PANEL_CALL panel_module_entry(void*, ::panel::u32, void*) {        \
        return 1;                                                                                  \
    }                                                                                              \
    namespace panel_module {                                                                       \
    void PANEL_CALL initialise() {}                                                                \
    void PANEL_CALL shutdown() {}                                                                  \
    }                                                                                              \
    extern "C" {                                                                                   \
    PANEL_EXPORT constinit ::panel::ImportTableRecord ImportTable = {                              \
        {::panel::kServiceTableId, nullptr}, {0, nullptr}};                                        \
    }                                                                                              \
    static_assert(true)

// The element engine: the element trees the modules install, checked and recorded, updated
// through their module variables and callbacks, and the failure marks.
#include "host/element_kinds.hpp"
#include "host/panel_system_detail.hpp"

#include "panel/services.hpp"

#include <cstdint>

namespace host {

using detail::u32;
using namespace detail;

namespace detail {

// Nothing lies to be checked when there is no table or the count is 0, so "" is returned and the
// caller records no table.
std::string needle_table_fault(const Module& m, const panel::Needle610& n) {
    if (!n.table || n.table_count == 0) return {};
    // The product is taken in 64 bits so that a large count cannot wrap round a 32-bit size_t into
    // a small byte count that would pass the access check.
    const std::uint64_t bytes = std::uint64_t{n.table_count} * sizeof(panel::NonlinearityEntry);
    if (bytes > SIZE_MAX) return "nonlinearity table lies outside the module";
    const std::string fault =
        m.access_fault(n.table, static_cast<std::size_t>(bytes), Module::Access::Read);
    // The prefix is added only to a fault, so an empty result still means the whole table can be
    // read.
    return fault.empty() ? fault : "nonlinearity table " + fault;
}

} // namespace detail

// ---- Gauge -----------------------------------------------------------------------------------

std::string Gauge::name() const {
    const char* n = header_->name;
    // The pointer is checked before each byte is read. A name whose first byte lies outside the
    // module gives "". One without a terminator within 256 bytes, or that runs out of the module,
    // is cut at that point.
    if (!n || !module_->contains(n, 1)) return {};
    std::size_t len = 0;
    while (len < 256 && module_->contains(n + len, 1) && n[len])
        ++len;
    return std::string(n, len);
}
std::uint32_t Gauge::version() const {
    return header_->version;
}
panel::ElementHeader* Gauge::root() const {
    return tree_ ? tree_->root : nullptr;
}

int Gauge::width() const {
    panel::ElementHeader* r = root();
    // The size is that of the root's bitmap. A gauge with no tree, or whose root names a bitmap
    // the module lacks, measures 0 by 0.
    return r && module_->has_bitmap(r->bitmap_id) ? module_->bitmap(r->bitmap_id).width : 0;
}
int Gauge::height() const {
    panel::ElementHeader* r = root();
    return r && module_->has_bitmap(r->bitmap_id) ? module_->bitmap(r->bitmap_id).height : 0;
}

const std::vector<ElementState>& Gauge::elements() const {
    // Assumes the gauge has a tree, as mouse_boxes, updates and draws do.
    return tree_->elements;
}

const ElementState* Gauge::element(const panel::ElementHeader* record) const {
    for (const auto& e : tree_->elements)
        if (e.record == record) return &e;
    return nullptr;
}

const panel::MouseRect* Gauge::mouse_list() const {
    // Version-700 headers carry their own mouse list and count as armed. Other gauges use the list
    // and arm state kept in the tree.
    if (header_->version == panel::kVersion700) return header_->mouse_list;
    return tree_->attached_list;
}
bool Gauge::armed() const {
    return header_->version == panel::kVersion700 || tree_->armed;
}
const std::vector<MouseBox>& Gauge::mouse_boxes() const {
    return tree_->boxes;
}
int Gauge::updates() const {
    return tree_->updates;
}
int Gauge::draws() const {
    return tree_->draws;
}

// ---- Element trees ---------------------------------------------------------------------------

namespace {

// An element's variable, callback and needle table from its record, whose kind is known; a fault
// text when its needle table does not lie in the module.
std::string read_element(const Module& m, panel::ElementHeader* e, ElementState& s) {
    // visit_element has already rejected unknown kinds by their size, so the empty binding here is
    // never used for a recorded element.
    const ElementBinding b = element_binding(*e).value_or(ElementBinding{});
    s.variable = b.variable;
    s.callback = b.callback;
    if (e->kind == panel::kNeedle) {
        const auto* n = reinterpret_cast<const panel::Needle610*>(e);
        if (std::string fault = needle_table_fault(m, *n); !fault.empty()) return fault;
        // A table is recorded only when it passed the check and is not empty, leaving s.table null
        // otherwise.
        if (n->table && n->table_count) {
            s.table = n->table;
            s.table_count = n->table_count;
        }
    }
    return {};
}

// What the panel system will do with the element: call its callback, write its module variable
// and, for the root, its host word. A fault text when the module's memory does not allow it.
std::string element_access_fault(const Module& m, const ElementState& s, const std::string& at) {
    if (s.callback) {
        const auto* callback = reinterpret_cast<const void*>(s.callback);
        // A callback wholly outside the module and one inside it whose page refuses execution get
        // different texts.
        switch (m.access_check(callback, 1, Module::Access::Execute)) {
        case Module::AccessFault::None:
            break;
        case Module::AccessFault::Outside:
            return at + " has an update callback outside the module";
        case Module::AccessFault::Refused:
            return at + ": update callback " + m.access_fault(callback, 1, Module::Access::Execute);
        }
    }
    if (s.variable) {
        auto fault = m.access_fault(s.variable, sizeof *s.variable, Module::Access::Write);
        if (!fault.empty()) return at + ": module variable " + fault;
    }
    // Depth 0 is the root, whose record the host writes to, so the root must be writable as well
    // as readable.
    if (s.depth == 0) {
        auto fault = m.access_fault(s.record, sizeof *s.record, Module::Access::Write);
        if (!fault.empty()) return at + " (the root) " + fault;
    }
    return {};
}

// The failure keys of an element's failure list, up to its (0, 0) end.
std::string read_failure_keys(const Module& m, const panel::ElementHeader* e, const std::string& at,
                              std::vector<u32>& keys) {
    if (!e->failure_list) return {};
    // Each pair is checked to lie in the module before its fields are read. Only a (0, 0) pair
    // ends the list: a pair with key 0 and some action still adds key 0.
    for (std::size_t i = 0;; ++i) {
        if (i == kMaxFailurePairs) return at + ": failure list has no end";
        const panel::FailurePair* p = e->failure_list + i;
        if (!m.contains(p, sizeof *p)) return at + ": failure list lies outside the module";
        if (p->key == 0 && p->action == 0) return {};
        keys.push_back(p->key);
    }
}

} // namespace

// Records the element and, depth first, the elements of its next list.
std::string PanelSystem::Services::visit_element(const Module& m, u32 version, Gauge::Tree& t,
                                                 panel::ElementHeader* e, int depth, int parent) {
    std::string at = "element " + std::to_string(t.elements.size());
    // The cap bounds the walk. The test for a record already recorded stops a next list that leads
    // back to an earlier element, which would otherwise recurse without end.
    if (t.elements.size() >= kMaxElements) return "element tree has no end";
    // The header alone is checked first because its kind must be read before the record's full
    // size is known.
    if (!m.contains(e, sizeof(panel::ElementHeader))) return at + " lies outside the module";
    for (const auto& s : t.elements)
        if (s.record == e) return at + " stands twice in the tree";
    std::size_t size = element_size(version, e->kind);
    if (size == 0) return at + " has unknown kind " + std::to_string(e->kind);
    if (!m.contains(e, size)) return at + " lies outside the module";
    ElementState s;
    s.record = e;
    s.kind = e->kind;
    s.depth = depth;
    s.parent = parent;
    if (std::string fault = read_element(m, e, s); !fault.empty()) return at + ": " + fault;
    if (std::string fault = element_access_fault(m, s, at); !fault.empty()) return fault;
    std::vector<u32> keys;
    if (std::string fault = read_failure_keys(m, e, at, keys); !fault.empty()) return fault;
    // The index is taken before the push, so it is this element's own position and is handed to
    // its children as their parent. For example, the root is 0 with parent -1, and its first child
    // is 1 with parent 0.
    int index = static_cast<int>(t.elements.size());
    t.elements.push_back(s);
    // Keys are pushed alongside the element, so failure_keys[i] always belongs to elements[i].
    t.failure_keys.push_back(std::move(keys));
    if (!e->next_list) return {};
    for (std::size_t i = 0;; ++i) {
        if (i == kMaxElements) return at + ": next list has no end";
        panel::ElementHeader** slot = e->next_list + i;
        // A slot is a 4-byte pointer on i386; a null slot ends the list.
        if (!m.contains(slot, 4)) return at + ": next list lies outside the module";
        if (!*slot) return {};
        std::string err = visit_element(m, version, t, *slot, depth + 1, index);
        if (!err.empty()) return err;
    }
}

std::string PanelSystem::Services::build_tree(Gauge& g, Gauge::Tree& t) {
    return visit_element(*g.module_, g.header_->version, t, t.root, 0, -1);
}

void PanelSystem::update_tree(Gauge::Tree& t) {
    ++t.updates;
    for (ElementState& s : t.elements) {
        // Elements without a module variable, static images among them, have nothing to show and
        // keep has_value false.
        if (!s.variable) continue;
        refresh(*s.variable);
        if (s.callback) {
            void* arg = callback_argument(s.kind, s.record, s.variable);
            // The callback's double becomes the shown value. Without a callback, an integer token
            // shows int_value converted to double and any other shows value.
            s.shown = call_module_double(CallSite{"update callback",
                                                  reinterpret_cast<const void*>(s.callback),
                                                  t.module, t.module->place()},
                                         {reinterpret_cast<u32>(arg)});
        } else if (is_integer_token(s.variable->token)) {
            s.shown = static_cast<double>(s.variable->int_value);
        } else {
            s.shown = s.variable->value;
        }
        s.has_value = true;
    }
    // Failure marks are refreshed once per update, after all values.
    refresh_failures(t);
}

// The tables are read whenever a needle is drawn, and the module may have changed them since
// they were last checked: they are checked again after each of the gauge's routines. Returns the
// first fault ("element 1: nonlinearity table lies outside the module"), or "".
std::string PanelSystem::check_tables(Gauge& g) {
    // A gauge with no tree, or one already released, has nothing to check.
    if (!g.tree_ || g.released_) return {};
    Gauge::Tree& t = *g.tree_;
    for (std::size_t i = 0; i < t.elements.size(); ++i) {
        ElementState& s = t.elements[i];
        if (s.kind != panel::kNeedle) continue;
        const auto& n = *reinterpret_cast<const panel::Needle610*>(s.record);
        const std::string fault = needle_table_fault(*t.module, n);
        const bool has = fault.empty() && n.table && n.table_count;
        // The cached table is cleared on a fault or when the module emptied it, so drawing never
        // follows a pointer that failed the last check. The loop stops at the first fault, leaving
        // later needles' tables as last recorded.
        s.table = has ? n.table : nullptr;
        s.table_count = has ? n.table_count : 0;
        if (!fault.empty()) return "element " + std::to_string(i) + ": " + fault;
    }
    return {};
}

void PanelSystem::refresh_failures(Gauge::Tree& t) {
    for (std::size_t i = 0; i < t.elements.size(); ++i) {
        bool failed = false;
        for (u32 k : t.failure_keys[i])
            failed = failed || failures_.count(k);
        t.elements[i].failed = failed;
    }
}

} // namespace host

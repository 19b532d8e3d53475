/*
 * Holds the descriptors in registration order beside an index from name to id, so an id leads
 * straight to its descriptor and a name costs one hash lookup. Both live in one static object
 * built on first use, and no entry is removed, which keeps ids and descriptor pointers valid.
 */
#include "lumen/input/controls.h"

#include <absl/container/flat_hash_map.h>

#include <deque>

namespace lumen::binding {

namespace {

struct Registry {
    std::deque<ControlDescriptor> controls;  // elements stay put as it grows
    absl::flat_hash_map<std::string, u64> ids;
};

Registry& registry()
{
    static Registry sRegistry;
    return sRegistry;
}

}  // namespace

u64 register_control(const ControlDescriptor& descriptor)
{
    if (descriptor.name.empty())
        return 0;
    Registry& r = registry();
    // The id is one above the deque index: id 1 sits at controls[0]. A repeated name leaves the
    // first descriptor untouched, label included.
    if (const auto it = r.ids.find(descriptor.name); it != r.ids.end())
        return r.controls[it->second - 1].kind == descriptor.kind ? it->second : 0;
    r.controls.push_back(descriptor);
    const u64 id = r.controls.size();
    r.ids.emplace(descriptor.name, id);
    return id;
}

u64 find_control(std::string_view name)
{
    const Registry& r = registry();
    const auto it = r.ids.find(absl::string_view(name.data(), name.size()));
    return it == r.ids.end() ? 0 : it->second;
}

const ControlDescriptor* describe_control(u64 id)
{
    const Registry& r = registry();
    if (id == 0 || id > r.controls.size())
        return nullptr;
    return &r.controls[id - 1];
}

u64 control_generation()
{
    return registry().controls.size();
}

}  // namespace lumen::binding

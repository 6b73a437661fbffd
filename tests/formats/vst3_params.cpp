// Lists what a VST3 host reads of a plugin's parameters, over the plugin framework's C interface to VST3
// (travesty): the bundle's module loaded as a host loads it, the first class created and initialised, its
// edit controller asked for every parameter. One line each: id, title, unit, steps, default (normalised
// and plain), and the flags a host acts on.
// With --program N, it then selects program N through the program parameter, as a host's preset menu
// does, and prints every parameter's value (plain) after it.
// Usage: vst3_params <bundle>.vst3 [--program N]
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/factory.h"

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "vst3_params: %s\n", what);
    return 1;
}

// VST3 strings are UTF-16; ours are ASCII.
std::string narrow(const int16_t* text) {
    std::string s;
    for (int i = 0; i < 128 && text[i] != 0; ++i)
        s += text[i] < 128 ? static_cast<char>(text[i]) : '?';
    return s;
}

} // namespace

int main(int argc, char** argv) {
    int program = -1;
    if (argc == 4 && std::strcmp(argv[2], "--program") == 0) program = std::atoi(argv[3]);
    if (argc != 2 && program < 0) {
        std::fprintf(stderr, "usage: vst3_params <bundle>.vst3 [--program N]\n");
        return 2;
    }
    std::string bundle = argv[1];
    while (!bundle.empty() && bundle.back() == '/')
        bundle.pop_back();
    const std::string stem = bundle.substr(bundle.rfind('/') + 1, bundle.size() - bundle.rfind('/') - 6);
    const std::string module = bundle + "/Contents/x86_64-linux/" + stem + ".so";
    void* library = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return fail(dlerror());
    using EntryFunction = bool (*)(void*);
    using FactoryFunction = v3_plugin_factory** (*)();
    auto moduleEntry = reinterpret_cast<EntryFunction>(dlsym(library, "ModuleEntry"));
    auto moduleExit = reinterpret_cast<EntryFunction>(dlsym(library, "ModuleExit"));
    auto getFactory = reinterpret_cast<FactoryFunction>(dlsym(library, "GetPluginFactory"));
    if (moduleEntry == nullptr || moduleExit == nullptr || getFactory == nullptr)
        return fail("not a VST3 module: ModuleEntry, ModuleExit or GetPluginFactory missing");
    if (!moduleEntry(library)) return fail("ModuleEntry failed");

    v3_plugin_factory** factory = getFactory();
    if (factory == nullptr) return fail("no factory");
    v3_class_info info;
    if (v3_cpp_obj(factory)->num_classes(factory) < 1 ||
        v3_cpp_obj(factory)->get_class_info(factory, 0, &info) != V3_OK)
        return fail("no class");
    v3_component** component = nullptr;
    if (v3_cpp_obj(factory)->create_instance(factory, info.class_id, v3_component_iid,
                                             reinterpret_cast<void**>(&component)) != V3_OK ||
        component == nullptr)
        return fail("the component cannot be created");
    if (v3_cpp_obj_initialize(component, nullptr) != V3_OK) return fail("the component does not initialise");

    // A single-component plugin answers for its controller itself; otherwise the factory makes it.
    v3_edit_controller** controller = nullptr;
    bool separate = false;
    if (v3_cpp_obj_query_interface(component, v3_edit_controller_iid, &controller) != V3_OK ||
        controller == nullptr) {
        v3_tuid cid;
        if (v3_cpp_obj(component)->get_controller_class_id(component, cid) != V3_OK ||
            v3_cpp_obj(factory)->create_instance(factory, cid, v3_edit_controller_iid,
                                                 reinterpret_cast<void**>(&controller)) != V3_OK ||
            controller == nullptr)
            return fail("no edit controller");
        if (v3_cpp_obj_initialize(controller, nullptr) != V3_OK)
            return fail("the controller does not initialise");
        separate = true;
    }

    std::printf("class %s, category %s\n", info.name, info.category);
    const int32_t count = v3_cpp_obj(controller)->get_parameter_count(controller);
    for (int32_t i = 0; i < count; ++i) {
        v3_param_info p;
        if (v3_cpp_obj(controller)->get_parameter_info(controller, i, &p) != V3_OK)
            return fail("parameter info");
        const double plain =
            v3_cpp_obj(controller)
                ->normalised_parameter_to_plain(controller, p.param_id, p.default_normalised_value);
        std::string flags;
        const std::pair<int32_t, const char*> names[] = {{V3_PARAM_CAN_AUTOMATE, " automate"},
                                                         {V3_PARAM_READ_ONLY, " read-only"},
                                                         {V3_PARAM_IS_BYPASS, " bypass"},
                                                         {V3_PARAM_IS_LIST, " list"},
                                                         {V3_PARAM_IS_HIDDEN, " hidden"}};
        for (const auto& [bit, name] : names)
            if (p.flags & bit) flags += name;
        std::printf("param %u \"%s\" unit \"%s\" steps %d default %.9g (%.9g)%s\n", p.param_id,
                    narrow(p.title).c_str(), narrow(p.units).c_str(), p.step_count,
                    p.default_normalised_value, plain, flags.c_str());
    }

    if (program >= 0) {
        // The program parameter is the one flagged as a program change; its steps count the programs.
        for (int32_t i = 0; i < count; ++i) {
            v3_param_info p;
            v3_cpp_obj(controller)->get_parameter_info(controller, i, &p);
            if ((p.flags & V3_PARAM_PROGRAM_CHANGE) == 0 && narrow(p.title) != "Current Program") continue;
            const double normalised = p.step_count > 0 ? static_cast<double>(program) / p.step_count : 0.0;
            if (v3_cpp_obj(controller)->set_parameter_normalised(controller, p.param_id, normalised) != V3_OK)
                return fail("the program cannot be selected");
        }
        for (int32_t i = 0; i < count; ++i) {
            v3_param_info p;
            v3_cpp_obj(controller)->get_parameter_info(controller, i, &p);
            const double n = v3_cpp_obj(controller)->get_parameter_normalised(controller, p.param_id);
            std::printf("value %u \"%s\" %.9g\n", p.param_id, narrow(p.title).c_str(),
                        v3_cpp_obj(controller)->normalised_parameter_to_plain(controller, p.param_id, n));
        }
    }

    if (separate) {
        v3_cpp_obj_terminate(controller);
        v3_cpp_obj_unref(controller);
    } else {
        v3_cpp_obj_unref(controller);
    }
    v3_cpp_obj_terminate(component);
    v3_cpp_obj_unref(component);
    v3_cpp_obj_unref(factory);
    moduleExit(library);
    dlclose(library);
    return 0;
}

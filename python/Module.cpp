// Entry point of the extension module. pybind11 2.10 only offers single-phase initialisation, so the
// multi-phase definition (create and exec slots) and the per-interpreter module cache are written
// out here: a second import of the module in one interpreter, after it was dropped from sys.modules
// or reloaded, must hand back the already registered module rather than register every class again.

#include <pybind11/pybind11.h>

#include <string>

#include "python/Registration.h"

namespace py = pybind11;

namespace zembrak_python {
namespace {

constexpr const char* kModuleCacheKey = "__pybind11_module_cache";

// Runs one step of the import machinery, turning every C++ failure into a pending ImportError:
// a Python error becomes the cause of "initialization failed", anything else carries its own text.
// Nothing may unwind into the interpreter's C code.
template <typename Step, typename Result>
Result RunImportStep(Step&& step, Result failure) {
    try {
        return step();
    } catch (py::error_already_set& e) {
        py::raise_from(e, PyExc_ImportError, "initialization failed");
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_ImportError, "initialization failed: unknown C++ exception");
    }
    return failure;
}

PyObject* InterpreterStateDict() {
    PyObject* state = PyInterpreterState_GetDict(PyInterpreterState_Get());
    if (state == nullptr) {
        if (PyErr_Occurred()) {
            throw py::error_already_set();
        }
        throw std::runtime_error("the interpreter offers no state dictionary for extension modules");
    }
    return state;
}

// The cache dictionary of this interpreter, or an empty object when there is none yet. A value of
// another type under the key is read through a dictionary copy of it.
py::object ModuleCache() {
    PyObject* entry = PyDict_GetItemWithError(InterpreterStateDict(), py::str(kModuleCacheKey).ptr());
    if (entry == nullptr) {
        if (PyErr_Occurred()) {
            throw py::error_already_set();
        }
        return py::object();
    }
    auto cache = py::reinterpret_borrow<py::object>(entry);
    if (!py::isinstance<py::dict>(cache)) {
        return py::dict(cache);
    }
    return cache;
}

py::object FindCachedModule(const py::str& name) {
    py::object cache = ModuleCache();
    if (!cache) {
        return py::object();
    }
    PyObject* module = PyDict_GetItemWithError(cache.ptr(), name.ptr());
    if (module == nullptr && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(module);
}

void StoreCachedModule(const py::str& name, const py::module_& module) {
    py::object cache = ModuleCache();
    if (!cache) {
        cache = py::dict();
    }
    cache[name] = module;
    if (PyDict_SetItemString(InterpreterStateDict(), kModuleCacheKey, cache.ptr()) != 0) {
        throw py::error_already_set();
    }
}

PyObject* CreateModule(PyObject* spec, PyModuleDef* /*definition*/) {
    return RunImportStep(
        [spec]() -> PyObject* {
            py::object name = py::getattr(spec, "name", py::none());
            if (name.is_none()) {
                PyErr_SetString(PyExc_ImportError, "module spec is missing a name");
                return nullptr;
            }
            py::str text(name);
            if (py::object cached = FindCachedModule(text)) {
                return cached.release().ptr();
            }
            return PyModule_NewObject(text.ptr());
        },
        static_cast<PyObject*>(nullptr));
}

int ExecModule(PyObject* module) {
    return RunImportStep(
        [module]() -> int {
            py::detail::get_internals();
            auto m = py::reinterpret_borrow<py::module_>(module);
            py::str name(m.attr("__spec__").attr("name"));
            if (FindCachedModule(name)) {
                return 0;
            }
            RegisterModuleContents(m);
            StoreCachedModule(name, m);
            return 0;
        },
        -1);
}

PyObject* InitModule() {
    const char* version = Py_GetVersion();
    if (!InterpreterVersionMatches(version)) {
        PyErr_Format(PyExc_ImportError,
                     "Python version mismatch: module was compiled for Python %s, but the interpreter "
                     "version is incompatible: %s.",
                     BuiltForPythonVersion(), version);
        return nullptr;
    }
    return RunImportStep(
        []() -> PyObject* {
            py::detail::get_internals();
            // Function-local statics: filled once, thread-safely, on the first import.
            static PyModuleDef_Slot slots[] = {
                {Py_mod_create, reinterpret_cast<void*>(&CreateModule)},
                {Py_mod_exec, reinterpret_cast<void*>(&ExecModule)},
                {0, nullptr},
            };
            static PyMethodDef noMethods[] = {{nullptr, nullptr, 0, nullptr}};
            static PyModuleDef definition = {
                PyModuleDef_HEAD_INIT, "_native", nullptr, 0, noMethods, slots, nullptr, nullptr, nullptr,
            };
            return PyModuleDef_Init(&definition);
        },
        static_cast<PyObject*>(nullptr));
}

}  // namespace

py::module_ CreateGenICamSubmodule(py::module_& m) {
    const char* parentName = PyModule_GetName(m.ptr());
    if (parentName == nullptr) {
        throw py::error_already_set();
    }
    const std::string fullName = std::string(parentName) + ".GenICam";
    PyObject* added = PyImport_AddModule(fullName.c_str());  // borrowed from sys.modules
    if (added == nullptr) {
        throw py::error_already_set();
    }
    auto submodule = py::reinterpret_borrow<py::module_>(added);
    PyObject* file = PyModule_GetFilenameObject(m.ptr());
    if (file != nullptr) {
        submodule.attr("__file__") = py::reinterpret_steal<py::object>(file);
    } else if (PyErr_ExceptionMatches(PyExc_SystemError)) {
        PyErr_Clear();  // a parent without __file__ gives a submodule without one
    } else {
        throw py::error_already_set();
    }
    m.attr("GenICam") = submodule;
    return submodule;
}

void RegisterModuleContents(py::module_& m) {
    BindEnums(m);
    CreateGenICamSubmodule(m);
    BindGenICamEnums(m);
    BindFeatureHandle(m);
    BindFeatureClasses(m);
    BindError(m);
    RegisterCameraAPIExceptionTranslator();
    BindPixelFormatUtil(m);
    BindThermalUtil(m);
    BindStatistics(m);
    BindImage(m);
    BindH264Decoder(m);
    BindH265Decoder(m);
    BindJPEGDecoder(m);
    BindCameraInfo(m);
    BindHandle(m);
    BindCamera(m);
    BindCameraInterface(m);
    BindDeviceManager(m);
}

}  // namespace zembrak_python

extern "C" PYBIND11_EXPORT PyObject* PyInit__native() {
    return zembrak_python::InitModule();
}

// The feature classes of the GenICam submodule: ITypeBase and its eight kinds. Each Python object
// owns one library handle; a handle returned by value becomes a new object holding its own copy.
// Every call that reaches the node map may wait for its lock (another thread reading the device, or
// loading or closing the map), so it lets other threads run; only the accessors of the handle's own
// fixed texts and flags keep the interpreter lock. Every other text is copied under the node map's lock
// (CopiedText), so neither a close or reload of the map nor another thread's call on the same feature
// object frees it while it is read.

#include <cstdint>
#include <string>

#include "ZembrakCameraAPI/GenICam/CameraInterface.h"
#include "python/GenICam/Docstrings.h"
#include "python/GenICam/LibraryText.h"
#include "python/GenICam/SelfArgument.h"
#include "python/Registration.h"

namespace py = pybind11;

namespace zembrak_python {
namespace {

namespace gc = zembrak::CameraAPI::GenICam;
using GenICam::BytesOrNone;
using GenICam::Checked;
using GenICam::CopiedText;
using GenICam::TextOrNone;
using Release = py::call_guard<py::gil_scoped_release>;
namespace docs = GenICam::doc::features;

// A text getter of a handle, copied under its node map's lock.
template <typename Feature, typename Getter>
auto HandleText(Getter getter) {
    return [getter](Feature& self) { return TextOrNone(CopiedText(&self, [&] { return getter(self); })); };
}

void BindTypeBase(py::module_& genicam) {
    py::class_<gc::ITypeBase>(genicam, "ITypeBase", docs::kTypeBase)
        .def(py::init<>(), docs::kInit)
        .def(
            "get_type", [](gc::ITypeBase& self) { return TextOrNone(self.GetType()); }, docs::kGetType)
        .def(
            "get_type_name", [](gc::ITypeBase& self) { return TextOrNone(self.GetTypeName()); },
            docs::kGetTypeName)
        .def(
            "get_category", [](gc::ITypeBase& self) { return TextOrNone(self.GetCategory()); },
            docs::kGetCategory)
        .def(
            "get_feature_name", [](gc::ITypeBase& self) { return TextOrNone(self.GetFeatureName()); },
            docs::kGetFeatureName)
        .def("is_valid", Checked(&gc::ITypeBase::IsValid), docs::kIsValid)
        .def("is_implemented", Checked(&gc::ITypeBase::IsImplemented), Release(), docs::kIsImplemented)
        .def("is_locked", Checked(&gc::ITypeBase::IsLocked), Release(), docs::kIsLocked)
        .def("get_access_mode", Checked(&gc::ITypeBase::GetAccessMode), Release(), docs::kGetAccessMode)
        .def("get_visibility", Checked(&gc::ITypeBase::GetVisibility), Release(), docs::kGetVisibility)
        .def("get_display_name",
             HandleText<gc::ITypeBase>([](gc::ITypeBase& self) { return self.GetDisplayName(); }),
             docs::kGetDisplayName)
        .def("get_tool_tip", HandleText<gc::ITypeBase>([](gc::ITypeBase& self) { return self.GetToolTip(); }),
             docs::kGetToolTip)
        .def("get_description",
             HandleText<gc::ITypeBase>([](gc::ITypeBase& self) { return self.GetDescription(); }),
             docs::kGetDescription)
        .def(
            "get_element",
            [](gc::ITypeBase& self, const std::string& elementName) {
                return TextOrNone(CopiedText(&self, [&] { return self.GetElement(elementName.c_str()); }));
            },
            py::arg("element_name"), docs::kGetElement);
}

// IInteger and IFloat share their method list; only the value and representation types differ.
// The texts that differ between the two: the class, set_value and get_representation.
struct NumericTexts {
    const char* cls;
    const char* setValue;
    const char* representation;
};

template <typename Feature>
void BindNumeric(py::module_& genicam, const char* name, const NumericTexts& texts) {
    py::class_<Feature, gc::ITypeBase>(genicam, name, texts.cls)
        .def(py::init<>(), docs::kInit)
        .def("get_value", Checked(&Feature::GetValue), Release(), docs::kNumericGetValue)
        .def("get_cache_value", Checked(&Feature::GetCacheValue), Release(), docs::kNumericGetCacheValue)
        .def("set_value", Checked(&Feature::SetValue), py::arg("value"), Release(), texts.setValue)
        .def("has_min", Checked(&Feature::HasMin), Release(), docs::kHasMin)
        .def("has_max", Checked(&Feature::HasMax), Release(), docs::kHasMax)
        .def("has_inc", Checked(&Feature::HasInc), Release(), docs::kHasInc)
        .def("get_min", Checked(&Feature::GetMin), Release(), docs::kGetMin)
        .def("get_max", Checked(&Feature::GetMax), Release(), docs::kGetMax)
        .def("get_inc_mode", Checked(&Feature::GetIncMode), Release(), docs::kGetIncMode)
        .def("get_inc", Checked(&Feature::GetInc), Release(), docs::kGetInc)
        .def("get_number_of_valid_values", Checked(&Feature::GetNumberOfValidValues),
             docs::kGetNumberOfValidValues)
        .def("get_valid_value", Checked(&Feature::GetValidValue), py::arg("index"), docs::kGetValidValue)
        .def("get_representation", Checked(&Feature::GetRepresentation), Release(), texts.representation)
        .def("get_unit", HandleText<Feature>([](Feature& self) { return self.GetUnit(); }), docs::kGetUnit);
}

void BindString(py::module_& genicam) {
    py::class_<gc::IString, gc::ITypeBase>(genicam, "IString", docs::kString)
        .def(py::init<>(), docs::kInit)
        .def(
            "get_value",
            [](gc::IString& self) { return BytesOrNone(CopiedText(&self, [&] { return self.GetValue(); })); },
            docs::kStringGetValue)
        .def(
            "get_cache_value",
            [](gc::IString& self) {
                return BytesOrNone(CopiedText(&self, [&] { return self.GetCacheValue(); }));
            },
            docs::kStringGetCacheValue)
        .def(
            "set_value",
            [](gc::IString& self, const py::bytes& value) {
                char* data = nullptr;
                Py_ssize_t length = 0;
                if (PyBytes_AsStringAndSize(value.ptr(), &data, &length) != 0) {
                    throw py::error_already_set();
                }
                // A private copy: the library reads it without the interpreter lock. The text ends
                // at the first NUL byte, as the library takes a C string.
                const std::string text(data, static_cast<std::size_t>(length));
                py::gil_scoped_release release;
                self.SetValue(text.c_str());
            },
            py::arg("value"), docs::kStringSetValue)
        .def("has_max_length", Checked(&gc::IString::HasMaxLength), Release(), docs::kHasMaxLength)
        .def("get_max_length", Checked(&gc::IString::GetMaxLength), Release(), docs::kGetMaxLength);
}

void BindEnumEntry(py::module_& genicam) {
    py::class_<gc::IEnumEntry, gc::ITypeBase>(genicam, "IEnumEntry", docs::kEnumEntry)
        .def(py::init<>(), docs::kInit)
        .def("get_value", Checked(&gc::IEnumEntry::GetValue), Release(), docs::kEnumEntryGetValue);
}

void BindEnumeration(py::module_& genicam) {
    py::class_<gc::IEnumeration, gc::ITypeBase>(genicam, "IEnumeration", docs::kEnumeration)
        .def(py::init<>(), docs::kInit)
        .def("get_int_value", Checked(&gc::IEnumeration::GetIntValue), Release(), docs::kGetIntValue)
        .def("get_cache_int_value", Checked(&gc::IEnumeration::GetCacheIntValue), Release(),
             docs::kGetCacheIntValue)
        .def("set_int_value", Checked(&gc::IEnumeration::SetIntValue), py::arg("value"), Release(),
             docs::kSetIntValue)
        .def("get_symbolic_value",
             HandleText<gc::IEnumeration>([](gc::IEnumeration& self) { return self.GetSymbolicValue(); }),
             docs::kGetSymbolicValue)
        .def(
            "set_symbolic_value",
            [](gc::IEnumeration& self, const std::string& value) { self.SetSymbolicValue(value.c_str()); },
            py::arg("value"), Release(), docs::kSetSymbolicValue)
        .def("get_number_of_entries", Checked(&gc::IEnumeration::GetNumberOfEntries), Release(),
             docs::kGetNumberOfEntries)
        // The entry is a copy of its own, but it names the enumeration's node map, so it keeps the
        // enumeration (and through it the interface) alive.
        .def("get_entry", Checked(&gc::IEnumeration::GetEntry), py::arg("index"), py::keep_alive<0, 1>(),
             Release(), docs::kGetEntry);
}

void BindCommand(py::module_& genicam) {
    py::class_<gc::ICommand, gc::ITypeBase>(genicam, "ICommand", docs::kCommand)
        .def(py::init<>(), docs::kInit)
        .def("execute", Checked(&gc::ICommand::Execute), Release(), docs::kExecute)
        .def("is_done", Checked(&gc::ICommand::IsDone), Release(), docs::kIsDone);
}

void BindBoolean(py::module_& genicam) {
    py::class_<gc::IBoolean, gc::ITypeBase>(genicam, "IBoolean", docs::kBoolean)
        .def(py::init<>(), docs::kInit)
        .def("get_value", Checked(&gc::IBoolean::GetValue), Release(), docs::kBooleanGetValue)
        .def("get_cache_value", Checked(&gc::IBoolean::GetCacheValue), Release(), docs::kBooleanGetCacheValue)
        .def("set_value", Checked(&gc::IBoolean::SetValue), py::arg("value"), Release(),
             docs::kBooleanSetValue);
}

}  // namespace

void BindFeatureClasses(py::module_& m) {
    auto genicam = m.attr("GenICam").cast<py::module_>();
    // The base first: pybind11 refuses a class whose base is not registered. IEnumEntry comes before
    // IEnumeration so that get_entry's signature names the Python class.
    BindTypeBase(genicam);
    py::class_<gc::ICategory, gc::ITypeBase>(genicam, "ICategory", docs::kCategory)
        .def(py::init<>(), docs::kInit);
    BindNumeric<gc::IInteger>(genicam, "IInteger",
                              {docs::kInteger, docs::kIntegerSetValue, docs::kGetIntRepresentation});
    BindNumeric<gc::IFloat>(genicam, "IFloat",
                            {docs::kFloat, docs::kFloatSetValue, docs::kGetFloatRepresentation});
    BindString(genicam);
    BindEnumEntry(genicam);
    BindEnumeration(genicam);
    BindCommand(genicam);
    BindBoolean(genicam);
}

}  // namespace zembrak_python

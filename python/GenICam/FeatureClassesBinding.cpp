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

// A text getter of a handle, copied under its node map's lock.
template <typename Feature, typename Getter>
auto HandleText(Getter getter) {
    return [getter](Feature& self) { return TextOrNone(CopiedText(&self, [&] { return getter(self); })); };
}

void BindTypeBase(py::module_& genicam) {
    py::class_<gc::ITypeBase>(genicam, "ITypeBase")
        .def(py::init<>())
        .def("get_type", [](gc::ITypeBase& self) { return TextOrNone(self.GetType()); })
        .def("get_type_name", [](gc::ITypeBase& self) { return TextOrNone(self.GetTypeName()); })
        .def("get_category", [](gc::ITypeBase& self) { return TextOrNone(self.GetCategory()); })
        .def("get_feature_name", [](gc::ITypeBase& self) { return TextOrNone(self.GetFeatureName()); })
        .def("is_valid", Checked(&gc::ITypeBase::IsValid))
        .def("is_implemented", Checked(&gc::ITypeBase::IsImplemented), Release())
        .def("is_locked", Checked(&gc::ITypeBase::IsLocked), Release())
        .def("get_access_mode", Checked(&gc::ITypeBase::GetAccessMode), Release())
        .def("get_visibility", Checked(&gc::ITypeBase::GetVisibility), Release())
        .def("get_display_name",
             HandleText<gc::ITypeBase>([](gc::ITypeBase& self) { return self.GetDisplayName(); }))
        .def("get_tool_tip", HandleText<gc::ITypeBase>([](gc::ITypeBase& self) { return self.GetToolTip(); }))
        .def("get_description",
             HandleText<gc::ITypeBase>([](gc::ITypeBase& self) { return self.GetDescription(); }))
        .def(
            "get_element",
            [](gc::ITypeBase& self, const std::string& elementName) {
                return TextOrNone(CopiedText(&self, [&] { return self.GetElement(elementName.c_str()); }));
            },
            py::arg("element_name"));
}

// IInteger and IFloat share their method list; only the value and representation types differ.
template <typename Feature>
void BindNumeric(py::module_& genicam, const char* name) {
    py::class_<Feature, gc::ITypeBase>(genicam, name)
        .def(py::init<>())
        .def("get_value", Checked(&Feature::GetValue), Release())
        .def("get_cache_value", Checked(&Feature::GetCacheValue), Release())
        .def("set_value", Checked(&Feature::SetValue), py::arg("value"), Release())
        .def("has_min", Checked(&Feature::HasMin), Release())
        .def("has_max", Checked(&Feature::HasMax), Release())
        .def("has_inc", Checked(&Feature::HasInc), Release())
        .def("get_min", Checked(&Feature::GetMin), Release())
        .def("get_max", Checked(&Feature::GetMax), Release())
        .def("get_inc_mode", Checked(&Feature::GetIncMode), Release())
        .def("get_inc", Checked(&Feature::GetInc), Release())
        .def("get_number_of_valid_values", Checked(&Feature::GetNumberOfValidValues))
        .def("get_valid_value", Checked(&Feature::GetValidValue), py::arg("index"))
        .def("get_representation", Checked(&Feature::GetRepresentation), Release())
        .def("get_unit", HandleText<Feature>([](Feature& self) { return self.GetUnit(); }));
}

void BindString(py::module_& genicam) {
    py::class_<gc::IString, gc::ITypeBase>(genicam, "IString")
        .def(py::init<>())
        .def(
            "get_value",
            [](gc::IString& self) { return BytesOrNone(CopiedText(&self, [&] { return self.GetValue(); })); })
        .def("get_cache_value",
             [](gc::IString& self) {
                 return BytesOrNone(CopiedText(&self, [&] { return self.GetCacheValue(); }));
             })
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
            py::arg("value"))
        .def("has_max_length", Checked(&gc::IString::HasMaxLength), Release())
        .def("get_max_length", Checked(&gc::IString::GetMaxLength), Release());
}

void BindEnumEntry(py::module_& genicam) {
    py::class_<gc::IEnumEntry, gc::ITypeBase>(genicam, "IEnumEntry")
        .def(py::init<>())
        .def("get_value", Checked(&gc::IEnumEntry::GetValue), Release());
}

void BindEnumeration(py::module_& genicam) {
    py::class_<gc::IEnumeration, gc::ITypeBase>(genicam, "IEnumeration")
        .def(py::init<>())
        .def("get_int_value", Checked(&gc::IEnumeration::GetIntValue), Release())
        .def("get_cache_int_value", Checked(&gc::IEnumeration::GetCacheIntValue), Release())
        .def("set_int_value", Checked(&gc::IEnumeration::SetIntValue), py::arg("value"), Release())
        .def("get_symbolic_value",
             HandleText<gc::IEnumeration>([](gc::IEnumeration& self) { return self.GetSymbolicValue(); }))
        .def(
            "set_symbolic_value",
            [](gc::IEnumeration& self, const std::string& value) { self.SetSymbolicValue(value.c_str()); },
            py::arg("value"), Release())
        .def("get_number_of_entries", Checked(&gc::IEnumeration::GetNumberOfEntries), Release())
        // The entry is a copy of its own, but it names the enumeration's node map, so it keeps the
        // enumeration (and through it the interface) alive.
        .def("get_entry", Checked(&gc::IEnumeration::GetEntry), py::arg("index"), py::keep_alive<0, 1>(),
             Release());
}

void BindCommand(py::module_& genicam) {
    py::class_<gc::ICommand, gc::ITypeBase>(genicam, "ICommand")
        .def(py::init<>())
        .def("execute", Checked(&gc::ICommand::Execute), Release())
        .def("is_done", Checked(&gc::ICommand::IsDone), Release());
}

void BindBoolean(py::module_& genicam) {
    py::class_<gc::IBoolean, gc::ITypeBase>(genicam, "IBoolean")
        .def(py::init<>())
        .def("get_value", Checked(&gc::IBoolean::GetValue), Release())
        .def("get_cache_value", Checked(&gc::IBoolean::GetCacheValue), Release())
        .def("set_value", Checked(&gc::IBoolean::SetValue), py::arg("value"), Release());
}

}  // namespace

void BindFeatureClasses(py::module_& m) {
    auto genicam = m.attr("GenICam").cast<py::module_>();
    // The base first: pybind11 refuses a class whose base is not registered. IEnumEntry comes before
    // IEnumeration so that get_entry's signature names the Python class.
    BindTypeBase(genicam);
    py::class_<gc::ICategory, gc::ITypeBase>(genicam, "ICategory").def(py::init<>());
    BindNumeric<gc::IInteger>(genicam, "IInteger");
    BindNumeric<gc::IFloat>(genicam, "IFloat");
    BindString(genicam);
    BindEnumEntry(genicam);
    BindEnumeration(genicam);
    BindCommand(genicam);
    BindBoolean(genicam);
}

}  // namespace zembrak_python

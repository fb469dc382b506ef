// GenICam.CameraInterface: the node map of one description. Every handle and feature object it hands
// out keeps the interface alive, and an interface built over a camera keeps that camera alive, so
// nothing a feature reads through can disappear under it. The library's node-map lock serialises loads
// and closes against every other call, and any call may wait for it, so every call lets other Python
// threads run. The texts the interface hands out are copied under that lock (CopiedText), before a load
// or close can replace them.

#include <memory>
#include <string>

#include "ZembrakCameraAPI/GenICam/CameraInterface.h"
#include "python/GenICam/CameraArgument.h"
#include "python/GenICam/Docstrings.h"
#include "python/GenICam/FeatureHandleWrapper.h"
#include "python/GenICam/LibraryText.h"
#include "python/Registration.h"
#include "python/TypedObject.h"

namespace py = pybind11;

namespace zembrak_python {
namespace {

namespace gc = zembrak::CameraAPI::GenICam;
using GenICam::CopiedText;
using GenICam::FeatureHandleWrapper;
using GenICam::TextOrNone;
using Release = py::call_guard<py::gil_scoped_release>;
// LibraryCameraOf checks the argument itself, with its own message.
using CameraArgument = TypedObject<"ZembrakCameraAPI._native.Camera">;
namespace docs = GenICam::doc::interface;

// For the calls that replace the description: they wait until no other call on the map runs.
template <typename Call>
int Reloading(Call&& call) {
    py::gil_scoped_release unlocked;
    return call();
}

// The handle overload first, the name overload second. `kind` is the Python class of the result.
template <typename Feature>
void BindFeatureGetter(py::class_<gc::CameraInterface>& cls, const char* name, const std::string& kind) {
    const std::string byHandle = "The " + kind + " object of the feature at `handle`." + docs::kFeatureNote;
    const std::string byName =
        "The " + kind + " object of the feature named `feature_name`." + docs::kFeatureNote;
    cls.def(
           name,
           [](gc::CameraInterface& self, const FeatureHandleWrapper& handle) {
               return self.GetFeature<Feature>(handle.handle);
           },
           py::arg("handle"), py::keep_alive<0, 1>(), Release(), byHandle.c_str())
        .def(
            name,
            [](gc::CameraInterface& self, const std::string& featureName) {
                return self.GetFeature<Feature>(featureName.c_str());
            },
            py::arg("feature_name"), py::keep_alive<0, 1>(), Release(), byName.c_str());
}

}  // namespace

void BindCameraInterface(py::module_& m) {
    auto genicam = m.attr("GenICam").cast<py::module_>();
    // Borrowed: the module cache keeps _native alive for the interpreter's lifetime.
    py::handle native = m;

    py::class_<gc::CameraInterface> cls(genicam, "CameraInterface", docs::kClass);
    cls.def(py::init<>(), docs::kInit)
        .def(py::init([native](const CameraArgument& camera) {
                 zembrak::CameraAPI::Camera* libraryCamera = GenICam::LibraryCameraOf(native, camera);
                 py::gil_scoped_release release;
                 return std::make_unique<gc::CameraInterface>(libraryCamera);
             }),
             py::arg("camera"), py::keep_alive<1, 2>(), docs::kInitCamera)
        .def(
            "open",
            [](gc::CameraInterface& self, const std::string& path) {
                return Reloading([&] { return self.Open(path.c_str()); });
            },
            py::arg("xml_file_path"), docs::kOpen)
        .def(
            "open_from_mem",
            [](gc::CameraInterface& self, const std::string& xml) {
                return Reloading([&] { return self.OpenFromMem(xml.c_str()); });
            },
            py::arg("xml"), docs::kOpenFromMem)
        .def(
            "close", [](gc::CameraInterface& self) { return Reloading([&] { return self.Close(); }); },
            docs::kClose)
        .def(
            "get_first_child_feature",
            [](gc::CameraInterface& self) {
                return FeatureHandleWrapper{self.GetFirstChildFeature(nullptr)};
            },
            py::keep_alive<0, 1>(), Release(), docs::kGetFirstChildFeatureRoot)
        .def(
            "get_first_child_feature",
            [](gc::CameraInterface& self, const FeatureHandleWrapper& handle) {
                return FeatureHandleWrapper{self.GetFirstChildFeature(handle.handle)};
            },
            py::arg("handle"), py::keep_alive<0, 1>(), Release(), docs::kGetFirstChildFeature)
        .def(
            "get_next_sibling_feature",
            [](gc::CameraInterface& self, const FeatureHandleWrapper& handle) {
                return FeatureHandleWrapper{self.GetNextSiblingFeature(handle.handle)};
            },
            py::arg("handle"), py::keep_alive<0, 1>(), Release(), docs::kGetNextSiblingFeature)
        .def(
            "get_feature_name",
            [](gc::CameraInterface& self, const FeatureHandleWrapper& handle) {
                return TextOrNone(CopiedText(&self, [&] { return self.GetFeatureName(handle.handle); }));
            },
            py::arg("handle"), docs::kGetFeatureName)
        .def(
            "get_feature_type",
            [](gc::CameraInterface& self, const FeatureHandleWrapper& handle) {
                return TextOrNone(CopiedText(&self, [&] { return self.GetFeatureType(handle.handle); }));
            },
            py::arg("handle"), docs::kGetFeatureTypeByHandle)
        .def(
            "get_feature_type",
            [](gc::CameraInterface& self, const std::string& featureName) {
                return TextOrNone(
                    CopiedText(&self, [&] { return self.GetFeatureType(featureName.c_str()); }));
            },
            py::arg("feature_name"), docs::kGetFeatureTypeByName);

    BindFeatureGetter<gc::ICategory>(cls, "get_category_feature", "ICategory");
    BindFeatureGetter<gc::IInteger>(cls, "get_integer_feature", "IInteger");
    BindFeatureGetter<gc::IFloat>(cls, "get_float_feature", "IFloat");
    BindFeatureGetter<gc::IString>(cls, "get_string_feature", "IString");
    BindFeatureGetter<gc::IEnumeration>(cls, "get_enumeration_feature", "IEnumeration");
    BindFeatureGetter<gc::ICommand>(cls, "get_command_feature", "ICommand");
    BindFeatureGetter<gc::IBoolean>(cls, "get_boolean_feature", "IBoolean");

    cls.def(
           "get_number_of_invalidator",
           [](gc::CameraInterface& self, const std::string& featureName) {
               return self.GetNumberOfInvalidator(featureName.c_str());
           },
           py::arg("feature_name"), Release(), docs::kGetNumberOfInvalidator)
        .def(
            "get_invalidator",
            [](gc::CameraInterface& self, const std::string& featureName, int index) {
                return TextOrNone(
                    CopiedText(&self, [&] { return self.GetInvalidator(featureName.c_str(), index); }));
            },
            py::arg("feature_name"), py::arg("index"), docs::kGetInvalidator)
        .def(
            "get_number_of_locker",
            [](gc::CameraInterface& self, const std::string& featureName) {
                return self.GetNumberOfLocker(featureName.c_str());
            },
            py::arg("feature_name"), Release(), docs::kGetNumberOfLocker)
        .def(
            "get_locker",
            [](gc::CameraInterface& self, const std::string& featureName, int index) {
                return TextOrNone(
                    CopiedText(&self, [&] { return self.GetLocker(featureName.c_str(), index); }));
            },
            py::arg("feature_name"), py::arg("index"), docs::kGetLocker);
}

}  // namespace zembrak_python

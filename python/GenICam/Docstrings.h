/*
 * Holds the Python help texts as compile-time C strings, which the binding code hands to pybind11
 * beside the class, method or property each one describes. The nested namespaces follow those
 * targets, so a name such as kClass, kInit or kGetFeatureName can occur in more than one of them
 * with a different text. Nothing ties a sentence here to the behaviour it describes, so a change
 * in a binding or in the library needs the matching text changed by hand. Some texts serve several
 * Python classes at once and must stay true for each of them.
 */
#pragma once

// What help() and the type stubs show for the classes, methods and properties of the GenICam
// submodule; python/Docstrings.h has those of _native itself and the texts the two share.

namespace zembrak_python::GenICam::doc {

namespace enums {

// In the raw strings, everything between the parentheses reaches Python as written, line breaks
// and leading spaces included, so continuation lines must not be indented to match the code.
// Quotes need no escape there; only the closing parenthesis followed by the doc delimiter ends the
// text.
inline constexpr const char* kFeatureType =
    R"doc(The kinds of GenICam feature (TInteger, TFloat, TString, TEnumeration, TCommand, TBoolean, TRegister, TCategory).

CameraInterface.get_feature_type() names the kind as a text ("IInteger", ...) instead.)doc";

inline constexpr const char* kAccessMode =
    R"doc(A feature's access mode (ITypeBase.get_access_mode): RW read and write, RO read only, WO write only.

A type of its own, apart from the module-level AccessMode of Camera.connect.)doc";

inline constexpr const char* kVisibility = R"doc(Who a feature is meant for (ITypeBase.get_visibility).

BEGINNER, EXPERT, GURU or INVISIBLE, as a user interface shows or hides it.)doc";

inline constexpr const char* kIntRepresentation =
    R"doc(How an integer feature is best shown (IInteger.get_representation).

IR_Linear, IR_Logarithmic (a slider), IR_Boolean (a check box), IR_PureNumber, IR_HexNumber,
IR_IPV4Address or IR_MACAddress.)doc";

// Adjacent literals are joined without a separator. The space that ends each piece is part of the
// sentence; without it two words would run together in help().
inline constexpr const char* kFloatRepresentation =
    "How a float feature is best shown (IFloat.get_representation): FR_Linear, FR_Logarithmic or "
    "FR_PureNumber.";

// Both numeric classes return this enum from the same method, so the wording must fit integers and
// floats. In the linear mode, min 0, max 10 and increment 5 describe the values 0, 5 and 10.
inline constexpr const char* kIncMode = R"doc(How a numeric feature's valid values are given (get_inc_mode).

IM_Linear: min, max and an increment; IM_Step: steps; IM_List: a list of valid values.)doc";

inline constexpr const char* kEndianess =
    "The byte order of a register in the description: LittleEndian or BigEndian.";

inline constexpr const char* kSign = "Whether a register holds an Unsigned or a Signed number.";

}  // namespace enums

namespace handle {

// The wrapped object is a bare pointer that owns nothing, which is why the text has to state both
// limits: what keeps the node map alive, and what ends the handle's use even while the interface
// object still exists.
inline constexpr const char* kClass =
    R"doc(A position in a CameraInterface's category tree, as its navigation methods return it.

Pass it back to the interface's methods taking a handle. It keeps its interface alive; it stays usable
until that interface is opened again or closed. Handles are made only by the interface.)doc";

// The property only compares the stored pointer with null. It therefore answers whether navigation
// found something, and does not tell whether the interface was reopened or closed since.
inline constexpr const char* kIsValid =
    "True when the handle names a feature; False where navigation found nothing (past the last sibling, "
    "below a leaf).";

}  // namespace handle

namespace interface {

// The sample loop ends because the step past the last sibling gives an invalid handle, so is_valid
// must be tested before each use. It visits one level only: with top-level categories A and B it
// prints A, then B, then stops. Going deeper means passing a handle to get_first_child_feature.
inline constexpr const char* kClass =
    R"doc(The GenICam node map of a camera description: its features, category tree and dependencies.

    interface = GenICam.CameraInterface(camera)       # the connected camera's description
    gain = interface.get_float_feature("Gain")
    gain.set_value(6.0)
    handle = interface.get_first_child_feature()       # walk the tree
    while handle.is_valid:
        print(interface.get_feature_name(handle), interface.get_feature_type(handle))
        handle = interface.get_next_sibling_feature(handle)

The interface keeps its Camera alive, and every handle and feature object keeps the interface alive;
they stay usable until the interface is opened again or closed, and raise ZembrakException
(ZBK_ERROR_INVALID_CAMERA_INTERFACE) after that. Every text it returns is a new str, a copy. The
interface may be shared between threads: a call that reads or writes the camera lets other threads run,
and loads and closes wait until no other call on the map runs. Failures of the feature layer raise
ZembrakException with the library's message and error_type.)doc";

inline constexpr const char* kInit =
    "An empty node map without a camera; load a description with open or open_from_mem.";

// Unlike open and open_from_mem, which report a bad description by a negative result, the
// constructor has no return value to carry a failure and so is documented as raising.
inline constexpr const char* kInitCamera =
    R"doc(The node map of `camera`'s description, read from the connected camera.

Its features read and write the camera's registers. The interface keeps the Camera object alive.

Args:
    camera: a connected Camera.

Raises:
    TypeError: `camera` is not a Camera.
    ZembrakException: ZBK_ERROR_FAILED_TO_LOAD_XML when the camera is not connected or has no
        description, ZBK_ERROR_XML_PARSE_ERROR when the description does not load.)doc";

// A failed load does not fall back to the description that was there before, so a caller that
// ignores the result goes on with an empty map, where lookups by name find nothing.
inline constexpr const char* kOpen =
    R"doc(Loads a description from an XML file, replacing the current one: features, category tree and dependencies.

An interface built over a camera keeps reading and writing that camera. Handles and feature objects
taken before become unusable.

Args:
    xml_file_path: the file's path.

Returns:
    int: 0 when loaded, a negative number when the file does not load (the map is then empty).)doc";

inline constexpr const char* kOpenFromMem =
    R"doc(Loads a description from XML text, replacing the current one: features, category tree and dependencies.

An interface built over a camera keeps reading and writing that camera. Handles and feature objects
taken before become unusable.

Args:
    xml: the description's text.

Returns:
    int: 0 when loaded, a negative number when the text does not load (the map is then empty).)doc";

inline constexpr const char* kClose =
    R"doc(Empties the map; handles and feature objects taken before become unusable.

Returns:
    int: 0.)doc";

inline constexpr const char* kGetFirstChildFeatureRoot =
    "The first top-level position of the category tree (the first category Root lists); invalid when the "
    "tree is empty.";

// Because an invalid handle means the root here, a recursive walk must test is_valid before
// descending. Passing on the invalid result of a leaf would start again at the first top-level
// category instead of ending.
inline constexpr const char* kGetFirstChildFeature = R"doc(The first child of the position `handle`.

An invalid handle stands for the root. The result is invalid when the position has no children.)doc";

// An invalid handle stays invalid here, unlike in the first-child call, so stepping on past the
// end cannot restart the walk.
inline constexpr const char* kGetNextSiblingFeature =
    "The next position beside `handle` under the same parent; invalid after the last one (or for an invalid "
    "handle).";

inline constexpr const char* kGetFeatureName =
    "The name of the feature at `handle` (a new str); None for an invalid handle.";

// This list and the one for lookup by name differ on purpose of use: only the by-name text
// mentions "IRegister". Keep the two apart when editing either.
inline constexpr const char* kGetFeatureTypeByHandle =
    R"doc(The kind of the feature at `handle` as a text: "IInteger", "IFloat", "IString", "IEnumeration", "ICommand", "IBoolean" or "ICategory".

None for an invalid handle.)doc";

inline constexpr const char* kGetFeatureTypeByName =
    R"doc(The kind of the feature `feature_name` as a text ("IInteger", ..., and "IRegister" for a register).

None when no feature has that name.)doc";

// A tail for other texts, not a docstring by itself: it begins with two line breaks so that it
// forms a new paragraph after a summary sentence. Being a pointer, it cannot be added to another
// of these constants with +; one side has to be a std::string first.
inline constexpr const char* kFeatureNote = R"doc(

The result is a new object of its own (two calls give two objects) that keeps this interface alive.

Raises:
    ZembrakException: ZBK_ERROR_FEATURE_NOT_FOUND when no feature has that name (or for an invalid
        handle), ZBK_ERROR_FEATURE_TYPE_MISMATCH when the feature is of another kind.)doc";

// Zero has two meanings, a known feature without invalidators and an unknown name. A loop over the
// count simply does nothing in both cases.
inline constexpr const char* kGetNumberOfInvalidator =
    "How many features invalidate the cached value of `feature_name` when they change; 0 for an unknown "
    "name.";

// Indexes start at 0, so a count of 3 allows 0, 1 and 2; index 3 gives None rather than an
// exception.
inline constexpr const char* kGetInvalidator =
    "The name of invalidator number `index` of `feature_name` (a new str); None for an index outside the "
    "list.";

inline constexpr const char* kGetNumberOfLocker =
    "How many features can lock `feature_name` (make it read-only); 0 for an unknown name.";

inline constexpr const char* kGetLocker =
    "The name of locker number `index` of `feature_name` (a new str); None for an index outside the list.";

}  // namespace interface

namespace features {

// Every other feature class is registered with this one as its base, so its promises on ownership,
// errors and threads apply to all of them and are not repeated in their own texts.
inline constexpr const char* kTypeBase =
    R"doc(A GenICam feature of a CameraInterface: what every kind of feature offers.

Feature objects come from CameraInterface.get_*_feature (and IEnumeration.get_entry); each owns its
own handle and keeps its interface alive. One made by a class's constructor names no feature: its
methods that need the node map raise ZembrakException (ZBK_ERROR_INVALID_CAMERA_INTERFACE). Texts are
returned as new str objects. Failures of the library raise ZembrakException with its message and
error_type; methods that reach the camera let other Python threads run.)doc";

// Shared by the default constructors of all the feature classes, so it must not name a particular
// kind.
inline constexpr const char* kInit = "A feature object that names no feature (is_valid() is False).";

inline constexpr const char* kGetType = "The feature's kind as a text, such as \"IInteger\" (a new str).";
inline constexpr const char* kGetTypeName =
    "The type name of the feature's description node, such as \"Integer\" (a new str).";
// The empty string and None are different answers: the binding turns a null text into None and an
// empty text into "". Callers therefore test this getter and the feature name for "", but the
// display name, tool tip and description for None.
inline constexpr const char* kGetCategory =
    "The category that lists the feature (a new str; \"\" when none).";
inline constexpr const char* kGetFeatureName =
    "The feature's name (a new str; \"\" for an object that names no feature).";
inline constexpr const char* kIsValid = "True when the object names a feature of a loaded description.";
inline constexpr const char* kIsImplemented =
    "True when the camera implements the feature (its pIsImplemented, if any, says so).";
inline constexpr const char* kIsLocked =
    "True while the feature is locked (read-only for now, by its IsLocked or pIsLocked).";
inline constexpr const char* kGetAccessMode =
    "The feature's access mode, a GenICam.AccessMode (RW when the description gives none).";
inline constexpr const char* kGetVisibility =
    "The feature's visibility, a GenICam.Visibility (BEGINNER when the description gives none).";
inline constexpr const char* kGetDisplayName =
    "The feature's display name (a new str), or None when the description gives none.";
inline constexpr const char* kGetToolTip =
    "The feature's tool tip (a new str), or None when the description gives none.";
inline constexpr const char* kGetDescription =
    "The feature's description text (a new str), or None when the description gives none.";
inline constexpr const char* kGetElement =
    R"doc(The text of the child element `element_name` of the feature's description node, such as "Unit" or "ToolTip".

Returns a new str, or None when the node has no such element.)doc";

inline constexpr const char* kCategory =
    "A category of the feature tree: a feature that lists other features. It has only what every feature "
    "has.";

inline constexpr const char* kInteger =
    "An integer feature: a 64-bit value with its limits, increment, valid values and unit.";
inline constexpr const char* kFloat =
    "A floating-point feature: a float value with its limits, increment, valid values and unit.";

// The binding template uses this text for both IInteger and IFloat. Since a failed read is
// answered with an older value, the caller cannot tell from the result: after a read of 5, a
// failing read gives 5 again.
inline constexpr const char* kNumericGetValue =
    R"doc(Reads the value (from the camera where the feature lives in a register).

A failed read gives the value last read or written through any object of this feature.)doc";
// The cache belongs to the feature, not to the Python object, so a value written through one
// object is seen through another. With nothing cached there is no value to fall back on, hence the
// exception.
inline constexpr const char* kNumericGetCacheValue =
    R"doc(The value last read or written through any object of this feature, without reaching the camera.

Raises:
    ZembrakException: ZBK_ERROR_FAILED_TO_ACCESS_REGISTER when nothing was read or written yet.)doc";
// Integers and floats have separate texts because only integers are moved onto a grid. With limits
// 0 to 100 and increment 8, writing 150 is first clamped to 100 and then rounded down to 96.
inline constexpr const char* kIntegerSetValue =
    R"doc(Writes `value`, clamped to the limits and rounded down onto the increment grid.

Raises:
    ZembrakException: ZBK_ERROR_FAILED_TO_ACCESS_REGISTER when the write fails.)doc";
inline constexpr const char* kFloatSetValue = R"doc(Writes `value`, clamped to the limits.

Raises:
    ZembrakException: ZBK_ERROR_FAILED_TO_ACCESS_REGISTER when the write fails.)doc";
inline constexpr const char* kHasMin = "True when the description gives a minimum.";
inline constexpr const char* kHasMax = "True when the description gives a maximum.";
inline constexpr const char* kHasInc = "True when the description gives an increment.";
inline constexpr const char* kGetMin = "The smallest valid value.";
inline constexpr const char* kGetMax = "The largest valid value.";
inline constexpr const char* kGetIncMode = "How the valid values are given, an IncMode.";
inline constexpr const char* kGetInc = "The step between valid values.";
inline constexpr const char* kGetNumberOfValidValues =
    "How many entries the list of valid values has (0: no list).";
// An index outside the list gives the same 0 that a real entry may hold, so check the index
// against get_number_of_valid_values() first.
inline constexpr const char* kGetValidValue =
    "Entry `index` of the list of valid values (0 for an index outside it).";
inline constexpr const char* kGetIntRepresentation =
    "How the value is best shown, an IntRepresentation (IR_Linear by default).";
inline constexpr const char* kGetFloatRepresentation =
    "How the value is best shown, a FloatRepresentation (FR_Linear by default).";
inline constexpr const char* kGetUnit =
    "The value's unit, such as \"dB\" (a new str), or None when the description gives none.";

inline constexpr const char* kString =
    R"doc(A text feature. Values travel as bytes, never decoded: the camera's text is not always UTF-8.)doc";

inline constexpr const char* kStringGetValue =
    R"doc(Reads the text (from the camera where it lives in a register).

Returns:
    bytes: a copy of the text up to its NUL, or None when there is none.

Raises:
    ZembrakException: ZBK_ERROR_FAILED_TO_ACCESS_REGISTER when the read fails.)doc";
// This cache is kept per object, unlike the numeric one: when one IString object reads the text, a
// second object of the same feature still returns what it last read itself.
inline constexpr const char* kStringGetCacheValue =
    R"doc(The text the last get_value() of this object read, without reaching the camera.

Returns a copy as bytes; empty bytes before the first read. set_value does not change it.)doc";
// The binding copies the bytes and passes them on as a C string, so b"ab\0cd" writes only "ab".
// The bytes parameter is also what makes pybind11 refuse a str.
inline constexpr const char* kStringSetValue = R"doc(Writes the text `value`, up to its first NUL byte.

Args:
    value: bytes (a str must be encoded first).

Raises:
    ZembrakException: ZBK_ERROR_FAILED_TO_ACCESS_REGISTER when the write fails.)doc";
inline constexpr const char* kHasMaxLength = "True when the description gives the text's length.";
inline constexpr const char* kGetMaxLength = R"doc(The longest text the feature holds, in bytes.

Raises:
    ZembrakException: ZBK_ERROR_ELEMENT_NOT_FOUND when the description gives no length.)doc";

inline constexpr const char* kEnumEntry =
    R"doc(One entry of an enumeration feature, from IEnumeration.get_entry.

get_feature_name() is the entry's symbolic name, get_value() its number.)doc";
inline constexpr const char* kEnumEntryGetValue =
    "The entry's number, the value the enumeration has while this entry is selected.";

// In the sample, range() evaluates get_number_of_entries() before the first get_entry call, which
// is the order get_entry needs because the count call builds the list.
inline constexpr const char* kEnumeration =
    R"doc(An enumeration feature, read and written as a number or by an entry's symbolic name.

    mode = interface.get_enumeration_feature("PixelFormat")
    mode.set_symbolic_value("Mono8")
    names = [mode.get_entry(i).get_feature_name() for i in range(mode.get_number_of_entries())])doc";

// A failed read and an entry numbered 0 look the same to the caller, since no exception is raised
// here.
inline constexpr const char* kGetIntValue =
    "Reads the value as a number (signed 32-bit; 0 when the read fails).";
inline constexpr const char* kGetCacheIntValue =
    "The value last read or written through any object of this feature, without reaching the camera.";
inline constexpr const char* kSetIntValue = R"doc(Writes the value as a number.

Raises:
    ZembrakException: ZBK_ERROR_FAILED_TO_ACCESS_REGISTER when the write fails.)doc";
inline constexpr const char* kGetSymbolicValue =
    "The symbolic name of the selected entry (a new str), or None when no entry has the value.";
inline constexpr const char* kSetSymbolicValue = R"doc(Selects the entry named `value`.

Raises:
    ZembrakException: ZBK_ERROR_ELEMENT_NOT_FOUND when no entry has that name;
        ZBK_ERROR_FAILED_TO_ACCESS_REGISTER when the write fails.)doc";
inline constexpr const char* kGetNumberOfEntries =
    "How many entries the enumeration has; this object builds its entry list on the first call and keeps it.";
// The lifetime promise rests on the keep_alive policy of the binding, which ties the enumeration
// to the returned entry; removing it there would make this text untrue.
inline constexpr const char* kGetEntry =
    R"doc(Entry number `index` of this object's entry list, as a new IEnumEntry.

get_number_of_entries() builds the list: call it first. The entry is a copy of its own that keeps this
enumeration (and its interface) alive.

Raises:
    ZembrakException: ZBK_ERROR_INVALID_ARGUMENT for an index outside 0 to
        get_number_of_entries() - 1.)doc";

inline constexpr const char* kCommand = "A command feature: execute() runs it on the camera.";
inline constexpr const char* kExecute = R"doc(Runs the command (writes its command value).

Raises:
    ZembrakException: ZBK_ERROR_FAILED_TO_ACCESS_REGISTER when the write fails.)doc";
// Do not use this as a wait: the answer says nothing about whether the camera has finished the
// work started by execute().
inline constexpr const char* kIsDone =
    "True: commands are not awaited, so a bound command always counts as done.";

inline constexpr const char* kBoolean =
    "A boolean feature: a switch of the camera, read and written as True or False.";
inline constexpr const char* kBooleanGetValue =
    "Reads the value (from the camera where the feature lives in a register).";
inline constexpr const char* kBooleanGetCacheValue =
    "The value last read or written through any object of this feature, without reaching the camera.";
// The cases listed are those of pybind11's bool conversion, which uses an object's own truth slot:
// 2 becomes True and 0.0 False, while a str has no such slot and raises TypeError.
inline constexpr const char* kBooleanSetValue =
    R"doc(Writes `value`: True or False (None counts as False, a number as its truth value; a str is refused).

Raises:
    ZembrakException: ZBK_ERROR_FAILED_TO_ACCESS_REGISTER when the write fails.)doc";

}  // namespace features

}  // namespace zembrak_python::GenICam::doc

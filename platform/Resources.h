#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The program's built-in resources: forms, picture and font maps, pictures
// and bitmap fonts, embedded into the executable at build time.
//
// Every file under resources/ becomes one resource. Its folder names the type
// and its file name, without the extension, names the resource:
//     resources/<TYPE>/<id>.<ext>     a resource with a numeric id
//     resources/<TYPE>/<name>.<ext>   a resource known by name
// A file name made only of decimal digits is a numeric id (1 to 65535);
// anything else is a name. Types and names compare without regard to ASCII
// case. The extension only says what the bytes are and is ignored here.
namespace platform {

// The resource's bytes, or nothing when there is no such resource. The bytes
// live as long as the program and must not be written.
std::optional<std::span<const uint8_t>> findResource(const char* type, int id);
std::optional<std::span<const uint8_t>> findResource(const char* type, const char* name);

// The program's file version, "major.minor.patch" of the build (the
// project's version in CMakeLists.txt): what a version resource's
// "FileVersion" holds on systems that have them.
const char* programFileVersion();

namespace detail {

// One row of the table generated from resources/.
struct ResourceEntry {
    const char* type;
    int id;           // 0 for a resource known by name
    const char* name; // nullptr for a numbered resource
    const uint8_t* begin;
    const uint8_t* end;
};

extern const ResourceEntry kResourceTable[];
extern const size_t kResourceCount;

// The forms compiled from their readable sources (tools/forms), in a table
// of their own because the form compiler links this library. A program that
// shows them links the object library gwFormResources, which defines these;
// in any other program they are absent (null) and only kResourceTable is
// searched.
extern const ResourceEntry kFormResourceTable[] __attribute__((weak));
extern const size_t kFormResourceCount __attribute__((weak));

} // namespace detail

} // namespace platform

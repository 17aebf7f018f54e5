#pragma once

#include "Engine/Model/NoteValue.h"
#include "Engine/Patch/PatchText.h"
#include "gp/RelaxedAtomic.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <variant>

class File;

// How a field's value is written and read beyond what its C++ type says.
enum class PatchFieldKind {
    Plain,       // "%d" of an integer, "%.23g" of a float, a note value's synced length
    Flag,        // "yes" or "no"
    Word,        // one of words[], by index; a value without a word is not written
    Clamped,     // an integer kept within lo..hi when read
    IndexOrNone, // an index below hi, any other value read as -1
    Bounded,     // an integer taken only when it lies within lo..hi
};

// One "V" value of a patch element: its name, the record's field and how the
// value is written and read. A table of these describes an element's values
// once for its writer and its reader; the table's order is the order in
// which they are written.
template <class Record>
struct PatchField {
    using Member = std::variant<int32_t Record::*, int16_t Record::*, uint8_t Record::*, int8_t Record::*,
                                float Record::*, bool Record::*, NoteValue Record::*>;
    // Whether a field applies to a record in an element of the given version.
    using Condition = bool (*)(const Record&, uint16_t version);

    const char* name;
    Member member;
    PatchFieldKind kind = PatchFieldKind::Plain;
    int32_t lo = 0;
    int32_t hi = 0;
    const char* const* words = nullptr;
    int wordCount = 0;
    int fallbackWord = -1;           // Word: written for a value without a word; -1 writes nothing
    Condition writtenWhen = nullptr; // null: always
    Condition readWhen = nullptr;    // null: always
    bool written = true;             // false: only read (names older elements used)

    template <class T, class Owner>
    static constexpr PatchField plain(const char* name, T Owner::*member)
    {
        return {name, static_cast<T Record::*>(member)};
    }
    template <class T, class Owner>
    static constexpr PatchField flag(const char* name, T Owner::*member)
    {
        return {name, static_cast<T Record::*>(member), PatchFieldKind::Flag};
    }
    template <class T, class Owner, size_t N>
    static constexpr PatchField word(const char* name, T Owner::*member, const char* const (&words)[N],
                                     int fallbackWord = -1)
    {
        return {name, static_cast<T Record::*>(member), PatchFieldKind::Word, 0, 0, words, static_cast<int>(N),
                fallbackWord};
    }
    template <class T, class Owner>
    static constexpr PatchField clamped(const char* name, T Owner::*member, int32_t lo, int32_t hi)
    {
        return {name, static_cast<T Record::*>(member), PatchFieldKind::Clamped, lo, hi};
    }
    template <class Owner>
    static constexpr PatchField bounded(const char* name, int32_t Owner::*member, int32_t lo, int32_t hi)
    {
        return {name, static_cast<int32_t Record::*>(member), PatchFieldKind::Bounded, lo, hi};
    }
    template <class Owner>
    static constexpr PatchField index(const char* name, int32_t Owner::*member, int32_t size)
    {
        return {name, static_cast<int32_t Record::*>(member), PatchFieldKind::IndexOrNone, 0, size};
    }

    // Applies to the record only when condition holds, for writing and reading.
    constexpr PatchField onlyWhen(Condition condition) const
    {
        PatchField f = *this;
        f.writtenWhen = condition;
        f.readWhen = condition;
        return f;
    }
    // Read only when condition holds; written as the other conditions say.
    constexpr PatchField readOnlyWhen(Condition condition) const
    {
        PatchField f = *this;
        f.readWhen = condition;
        return f;
    }
    // Written only when condition holds; always read.
    constexpr PatchField writtenOnlyWhen(Condition condition) const
    {
        PatchField f = *this;
        f.writtenWhen = condition;
        return f;
    }
    // Read but never written: a name that older elements used.
    constexpr PatchField notWritten() const
    {
        PatchField f = *this;
        f.written = false;
        return f;
    }
};

namespace patchfields {

template <class Record, class T>
void writeValue(File& file, int depth, const PatchField<Record>& f, const T& value)
{
    const char* name = f.name;
    if constexpr (std::is_same_v<T, NoteValue>) {
        writeSyncedLength(file, depth, name, value);
    } else if constexpr (std::is_same_v<T, float>) {
        writeFloatValue(file, depth, name, value);
    } else {
        if (f.kind == PatchFieldKind::Flag) {
            writeFlagValue(file, depth, name, value != 0);
        } else if (f.kind == PatchFieldKind::Word) {
            int32_t index = static_cast<int32_t>(value);
            if (index < 0 || index >= f.wordCount || !f.words[index])
                index = f.fallbackWord;
            if (index >= 0)
                writeTextValue(file, depth, name, f.words[index]);
        } else {
            writeIntValue(file, depth, name, static_cast<int>(value));
        }
    }
}

template <class Record, class T>
bool readValue(const PatchPair& p, const PatchField<Record>& f, T& value)
{
    if constexpr (std::is_same_v<T, NoteValue>) {
        return p.readLength(f.name, value);
    } else if constexpr (std::is_same_v<T, float>) {
        return p.readFloat(f.name, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return p.readFlag(f.name, value);
    } else if constexpr (std::is_same_v<T, int32_t>) {
        switch (f.kind) {
        case PatchFieldKind::Word:
            return p.readWord(f.name, value, f.words, f.wordCount);
        case PatchFieldKind::Clamped:
            return p.readClampedInt(f.name, value, f.lo, f.hi);
        case PatchFieldKind::IndexOrNone:
            return p.readIndexOrNone(f.name, value, f.hi);
        case PatchFieldKind::Bounded: {
            if (!p.is(f.name))
                return false;
            const int32_t v = p.intValue();
            if (p.hasValue() && v >= f.lo && v <= f.hi)
                value = v;
            return true;
        }
        default:
            return p.readInt(f.name, value);
        }
    } else if constexpr (std::is_same_v<T, uint8_t>) {
        if (f.kind == PatchFieldKind::Word) {
            int32_t index = value;
            const bool named = p.readWord(f.name, index, f.words, f.wordCount);
            value = static_cast<uint8_t>(index);
            return named;
        }
        return f.kind == PatchFieldKind::Flag ? p.readFlag(f.name, value) : p.readByte(f.name, value);
    } else if constexpr (std::is_same_v<T, int8_t>) {
        return p.readSignedByte(f.name, value);
    } else {
        static_assert(std::is_same_v<T, int16_t>);
        if (f.kind == PatchFieldKind::Word) {
            int32_t index = value;
            const bool named = p.readWord(f.name, index, f.words, f.wordCount);
            value = static_cast<int16_t>(index);
            return named;
        }
        if (f.kind == PatchFieldKind::Clamped) {
            int32_t wide = value;
            const bool named = p.readClampedInt(f.name, wide, f.lo, f.hi);
            value = static_cast<int16_t>(wide);
            return named;
        }
        return p.readInt16(f.name, value);
    }
}

} // namespace patchfields

// Writes the values of the fields that apply to record, in table order.
template <class Record>
void writePatchFields(File& file, int depth, const Record& record, std::span<const PatchField<Record>> fields,
                      uint16_t version = 0)
{
    for (const PatchField<Record>& f : fields) {
        if (!f.written || (f.writtenWhen && !f.writtenWhen(record, version)))
            continue;
        std::visit(
            [&](auto member) {
                // Automation stores single settings on the audio thread while
                // a save reads them; it never stores a note value.
                const auto& field = record.*member;
                if constexpr (std::is_arithmetic_v<std::remove_cvref_t<decltype(field)>>)
                    patchfields::writeValue(file, depth, f, relaxedLoad(field));
                else
                    patchfields::writeValue(file, depth, f, field);
            },
            f.member);
    }
}

// Reads one pair into the field of that name, when the table has it and it
// applies to the record; whether the name was one of the table's.
template <class Record>
bool readPatchField(const PatchPair& p, Record& record, std::span<const PatchField<Record>> fields,
                    uint16_t version = 0)
{
    for (const PatchField<Record>& f : fields) {
        if (!p.is(f.name) || (f.readWhen && !f.readWhen(record, version)))
            continue;
        return std::visit([&](auto member) { return patchfields::readValue(p, f, record.*member); }, f.member);
    }
    return false;
}

// readPatchField over every pair; the number of pairs recognised.
template <class Record>
int readPatchFields(const PatchValue* values, int count, Record& record, std::span<const PatchField<Record>> fields,
                    uint16_t version = 0)
{
    int recognised = 0;
    for (int i = 0; i < count; ++i)
        recognised += readPatchField(PatchPair(values[i]), record, fields, version);
    return recognised;
}

#pragma once
// Parts already found readable (part_check.h), recognised again by their compressed
// bytes, so each distinct part is read through once per process: a batch run opens
// one workbook again for every output it writes, and every output's save checks the
// same shared-string part.
//
// A part is recognised by its stored CRC and sizes and by a checksum (Adler-32) of its
// compressed bytes, which are not kept (a part of 100 MB costs no memory here). Bytes
// that differ but match all of these are as unlikely as a damaged part that passes its
// CRC; and a false match could only spare a check, never change what is read: the
// sheet reader still refuses a damaged part when it loads it.

#include <memory>
#include <optional>

#include "engine/xlsx/part_check.h"

namespace korvane::engine::xlsx {

class CheckedParts {
public:
    static CheckedParts& instance();

    // What a check of at least this kind found for these bytes before; nullopt when
    // they were never found readable.
    std::optional<PartCheck> find(const zip::Archive& archive, const zip::Entry& entry, PartKind kind);
    // A check that found the part readable.
    void remember(const zip::Archive& archive, const zip::Entry& entry, PartKind kind, const PartCheck& check);
    // checkPart through this record: a part found readable before is not read again.
    PartCheck check(const zip::Archive& archive, const zip::Entry& entry, PartKind kind);

    void clear();

    struct Impl;

private:
    CheckedParts();
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::engine::xlsx

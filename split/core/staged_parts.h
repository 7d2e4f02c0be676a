#pragma once
// The outputs of one source, written under temporary names beside their targets and
// moved into place together once every part is written: a source gives all its parts
// or none, and a file a part replaces keeps its old content until the last part is done.

#include <cstddef>
#include <string>
#include <vector>

namespace korvane::split {

class StagedParts {
public:
    // What a file already at a target meets: the part replaces it, or the move fails
    // (the caller chose a free name, so a file there now came from elsewhere).
    enum class Existing { Replace, Keep };

    explicit StagedParts(Existing existing) : existing_(existing) {}
    ~StagedParts();  // discards every part not moved into place
    StagedParts(const StagedParts&) = delete;
    StagedParts& operator=(const StagedParts&) = delete;

    // The temporary name the part bound for target is written under, in target's folder.
    std::string stage(const std::string& target);
    // The part staged last is completely on disk.
    void written();
    size_t writtenCount() const { return written_; }

    // Moves every part to its target, in order, and gives the targets. When one move
    // fails, an Error naming the target and the reason is thrown; discard() then takes
    // back the parts moved before it (restoring the files they replaced) and removes the rest.
    std::vector<std::string> commit();

    // Removes every part of an uncommitted source. Never throws: it runs while a failure
    // is on its way. Gives a sentence for each file it could not remove or restore
    // (normally none). Does nothing after commit() succeeded or a first discard().
    std::vector<std::string> discard() noexcept;

    // text with every temporary name in it replaced by the name of its target, so a
    // message about a part names the file the user will look for (also after commit
    // and discard).
    std::string withTargetNames(std::string text) const;

private:
    struct Part {
        std::string target, temp;
    };
    struct Moved {
        std::string target, backup;  // backup: where the file it replaced waits, or empty
    };
    void takeBack(std::vector<std::string>& left) noexcept;

    Existing existing_;
    std::vector<Part> parts_;
    std::vector<Moved> moved_;
    size_t written_ = 0;
    bool done_ = false;  // committed or discarded
};

}  // namespace korvane::split

// Makes a file or folder immutable for a test's scope, so that renaming, deleting or writing it
// fails even for root: the one way to make a local file operation fail on demand.
#pragma once

#include <QString>

namespace TestSupport {

// Sets the file system's immutable flag on construction and clears it on destruction. Needs a
// file system with the flag and the right to set it; a test skips when isActive() is false.
class ImmutableEntry
{
public:
    explicit ImmutableEntry(const QString &path);
    ~ImmutableEntry();
    ImmutableEntry(const ImmutableEntry &) = delete;
    ImmutableEntry &operator=(const ImmutableEntry &) = delete;

    [[nodiscard]] bool isActive() const { return _active; }

private:
    QString _path;
    bool _active = false;
};

} // namespace TestSupport

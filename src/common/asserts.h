// ASSERT reports a programming error and carries on; ENFORCE reports it and aborts.
#pragma once

#include <QtCore/qglobal.h>
#include <QtCore/qlogging.h>

#include <cstdlib>

// Both macros log at critical level through the default category, so the message reaches
// the log even in release builds.
#define TOLVARY_ASSERT_REPORT_(kind, cond, file, line)                                                       \
    qCritical(kind ": \"%s\" in file %s, line %d", cond, file, line)
// The kind must be a string literal, because it is joined to the format text next to it. The cast
// is needed since a variadic call converts nothing by itself: %s has to receive a plain char
// pointer.
#define TOLVARY_ASSERT_REPORT_MSG_(kind, cond, file, line, message)                                          \
    qCritical(kind ": \"%s\" in file %s, line %d with message: %s", cond, file, line,                        \
        static_cast<const char *>(message))

// The loop that runs once makes the macro a single statement, so an if with ASSERT as its body can
// still take an else. The condition is evaluated once in every build, so its side effects do not
// vanish in a release.
#define TOLVARY_ASSERT_1(cond)                                                                               \
    do {                                                                                                     \
        if (Q_UNLIKELY(!(cond)))                                                                             \
            TOLVARY_ASSERT_REPORT_("ASSERT", #cond, __FILE__, __LINE__);                                     \
    } while (false)
// The message expression is evaluated only after the condition has failed, so building one costs
// nothing on the normal path.
#define TOLVARY_ASSERT_2(cond, message)                                                                      \
    do {                                                                                                     \
        if (Q_UNLIKELY(!(cond)))                                                                             \
            TOLVARY_ASSERT_REPORT_MSG_("ASSERT", #cond, __FILE__, __LINE__, (message));                      \
    } while (false)

// Code after ENFORCE may rely on the condition. std::abort() unwinds nothing: no destructor runs
// and no buffered file is flushed on the way out.
#define TOLVARY_ENFORCE_1(cond)                                                                              \
    do {                                                                                                     \
        if (Q_UNLIKELY(!(cond))) {                                                                           \
            TOLVARY_ASSERT_REPORT_("ENFORCE", #cond, __FILE__, __LINE__);                                    \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)
// The report has to come before the abort, as nothing after it runs.
#define TOLVARY_ENFORCE_2(cond, message)                                                                     \
    do {                                                                                                     \
        if (Q_UNLIKELY(!(cond))) {                                                                           \
            TOLVARY_ASSERT_REPORT_MSG_("ENFORCE", #cond, __FILE__, __LINE__, (message));                     \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

// Yields its third argument. ASSERT(c) expands to PICK(c, ASSERT_2, ASSERT_1, unused) and gets
// ASSERT_1; ASSERT(c, m) shifts the list by one and gets ASSERT_2. The trailing "unused" keeps the
// variadic part from being empty. A comma outside parentheses, as in a template argument list,
// counts as a separator, so such a condition needs parentheses of its own.
#define TOLVARY_ASSERT_PICK_(_1, _2, name, ...) name

// ASSERT(cond) or ASSERT(cond, "message"); the message is a C string.
#define ASSERT(...) TOLVARY_ASSERT_PICK_(__VA_ARGS__, TOLVARY_ASSERT_2, TOLVARY_ASSERT_1, unused)(__VA_ARGS__)
// ENFORCE(cond) or ENFORCE(cond, "message"); aborts when the condition fails.
#define ENFORCE(...)                                                                                         \
    TOLVARY_ASSERT_PICK_(__VA_ARGS__, TOLVARY_ENFORCE_2, TOLVARY_ENFORCE_1, unused)(__VA_ARGS__)

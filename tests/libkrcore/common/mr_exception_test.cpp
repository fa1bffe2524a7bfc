/*
 * Tests mr_exception. ToString always shows the code, adds message, file and function only when
 * they are non-empty, and adds line only when it is positive. what() and stream output give the
 * message alone. Copy construction, assignment and self-assignment keep every field, and the type
 * is thrown as a pointer that the catcher deletes.
 */
#include "libkrcore/common/mr_exception.h"

#include <gtest/gtest.h>

#include <sstream>

using marel::common::mr_exception;

namespace {

struct ToStringRow {
    mr_exception made;
    const char* expected;
};

}  // namespace

TEST(MrException, ToStringShowsOnlyTheFilledParts) {
    const ToStringRow rows[] = {
        {mr_exception(), "mr_exception[code:-1]"},
        {mr_exception(5, "", "f", "", 0), "mr_exception[code:5, file:f]"},
        {mr_exception(7), "mr_exception[code:7]"},
        {mr_exception(0, "m"), "mr_exception[code:0, message:m]"},
        {mr_exception(-12, "msg", "a.cpp", "run", 42),
         "mr_exception[code:-12, message:msg, file:a.cpp, function:run, line:42]"},
        {mr_exception(1, "", "", "fn", 1), "mr_exception[code:1, function:fn, line:1]"},
        {mr_exception(2, "", "", "", -5), "mr_exception[code:2]"},
    };
    for (const ToStringRow& row : rows)
        EXPECT_EQ(row.made.ToString(), row.expected);
}

TEST(MrException, AccessorsCopiesAndStreamOutput) {
    mr_exception original(3, "boom", "x.cpp", "f", 9);
    EXPECT_EQ(original.GetCode(), 3);
    EXPECT_EQ(original.GetMessage(), "boom");
    EXPECT_STREQ(original.what(), "boom");

    mr_exception copy(original);
    mr_exception assigned;
    assigned = original;
    mr_exception& self = assigned;
    assigned = self;  // self-assignment keeps the fields
    EXPECT_EQ(copy.ToString(), original.ToString());
    EXPECT_EQ(assigned.ToString(), original.ToString());

    std::ostringstream out;
    out << original;
    EXPECT_EQ(out.str(), "boom");
}

TEST(MrException, ThrownAsAPointerThatTheCatcherDeletes) {
    try {
        // Thrown by pointer, as the logger does; without the delete in the handler the object
        // would leak.
        throw new mr_exception(-1, "why", "f.cpp", "open", 3);
    } catch (mr_exception* e) {
        EXPECT_EQ(e->ToString(), "mr_exception[code:-1, message:why, file:f.cpp, function:open, line:3]");
        delete e;
    }
}

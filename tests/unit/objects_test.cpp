// Objects: the class references that the symbol set-up reads again after a
// Workspace restore, and a restored world whose OBJECT is not a class.
#include <gtest/gtest.h>

#include "eval/context.h"
#include "memory/memory.h"
#include "objects/objects.h"
#include "symbols/init.h"
#include "symbols/symbols.h"
#include "toplevel/startup.h"

namespace {

class ObjectWorld : public ::testing::Test {
protected:
    void SetUp() override { init_system(); }
};

// Sends :NEW to CLASS with the instance-variable list (A) inside an error trap;
// true when the send signalled.
bool new_class_signals() {
    Node* args = NIL;
    ProtectScope keep(&args);
    args = new_cons(intern_symbol("A"), NIL);
    args = new_cons(args, NIL);
    ContextFrame trap;
    begin_context(&trap, CTX_ERROR, NIL);
    volatile bool signalled = true;
    if (_setjmp(trap.resume) == 0) {
        current_args = args;
        send_message(ClassClass, ClassClass, KeyNew);
        signalled = false;
    }
    end_context(&trap);
    current_args = NIL;
    return signalled;
}

TEST_F(ObjectWorld, RelinkingReadsTheClassesFromTheirSymbols) {
    Node* object = symbol_value(find_symbol("OBJECT"));
    Node* cls = symbol_value(find_symbol("CLASS"));
    ASSERT_TRUE(is_type(object, OBJECT));
    ASSERT_TRUE(is_type(cls, OBJECT));
    SymSelf = KeyNew = KeyIsnew = ClassClass = ObjectClass = NIL;
    init_symbols();   // what a restore runs on the restored heap
    link_object_symbols();
    EXPECT_EQ(SymSelf, find_symbol("SELF"));
    EXPECT_EQ(KeyNew, find_symbol(":NEW"));
    EXPECT_EQ(KeyIsnew, find_symbol(":ISNEW"));
    EXPECT_EQ(ObjectClass, object);
    EXPECT_EQ(ClassClass, cls);
    EXPECT_FALSE(new_class_signals());
}

TEST_F(ObjectWorld, RestoredObjectThatIsNoClassIsRefusedAsDefaultSuperclass) {
    Node* symbol = find_symbol("OBJECT");
    Node* object = symbol_value(symbol);
    set_symbol_value(symbol, new_fixnum(5));
    link_object_symbols();
    EXPECT_EQ(ObjectClass, NIL);
    // CLASS still leads to the old OBJECT, but the reference no longer names it.
    EXPECT_TRUE(new_class_signals());
    set_symbol_value(symbol, object);
    link_object_symbols();
    EXPECT_FALSE(new_class_signals());
}

}  // namespace

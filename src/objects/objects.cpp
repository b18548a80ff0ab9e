// objects.cpp: classes, instances and message sending. A message is looked up
// in the MESSAGES of the receiver's class and then of its superclasses; its
// method runs with SELF bound and the instance and class variables visible
// through the object frame. CLASS and OBJECT are made here, and their six
// built-in methods (the nameless built-ins class_new ... object_show) live here.
//
// Everything a class walk reads is checked first: a class is an OBJECT of at
// least eight slots, every list walk is bounded, every SUPERCLASS chain is
// checked for loops, and an instance slot or CVALS element is read only when it
// lies inside its vector. Lisp code can store anything into a class's variables
// (a method of CLASS sees them all), so none of this is taken on trust.
#include "objects/objects.h"

#include "errors/errors.h"
#include "eval/closures.h"
#include "eval/context.h"
#include "eval/eval.h"
#include "library/args.h"
#include "memory/memory.h"
#include "memory/walk.h"
#include "printer/printer.h"
#include "streams/streams.h"
#include "symbols/builtins.h"
#include "symbols/init.h"
#include "symbols/symbols.h"

Node *SymSelf, *KeyNew, *KeyIsnew, *ClassClass, *ObjectClass;

// -- Class layout ----------------------------------------------------------------

// An instance of a subclass of CLASS has more than eight slots and is a class too.
static bool is_class(const Node* n) { return is_type(n, OBJECT) && vector_size(n) >= CLASS_SLOTS; }

// A slot of a class; NIL for anything that is not a class.
static Node* class_slot(const Node* cls, ClassSlot slot) {
    return is_class(cls) ? vector_ref(cls, slot) : NIL;
}
static void set_class_slot(Node* cls, ClassSlot slot, Node* value) {
    if (is_class(cls)) vector_set(cls, slot, value);
}

static Node* class_of(const Node* object) {
    return vector_size(object) > 0 ? vector_ref(object, 0) : NIL;
}

int16_t ivar_count(Node* cls, ClassSlot which) {
    Node* count = class_slot(cls, which);
    if (!fixnump(count)) signal_error("bad value for instance variable count", UnboundMarker);
    return static_cast<int16_t>(fixnum_value(count));
}

// The pairs of a list, counted no further than limit + 1, so that a circular
// list ends too.
static int count_pairs(Node* list, int limit) {
    int n = 0;
    for (; consp(list) && n <= limit; list = cdr(list)) n++;
    return n;
}

// A walk up a SUPERCLASS chain, ending at NIL. Every link must be a class. A chain
// that comes back on itself is caught by keeping one class seen earlier and moving
// it forward at doubling intervals: meeting it again means a loop, found within a
// few rounds of it.
struct ClassWalk {
    Node* cls;          // the class being visited; NIL once the chain has ended
    Node* mark;
    int32_t steps;
    int32_t interval;
};

static void start_walk(ClassWalk* walk, Node* cls) {
    if (cls != NIL && !is_class(cls)) signal_error("bad class", cls);
    *walk = ClassWalk{cls, cls, 0, 1};
}

static void next_class(ClassWalk* walk) {
    Node* next = class_slot(walk->cls, SUPERCLASS);
    if (next != NIL && (!is_class(next) || next == walk->mark)) signal_error("bad superclass", next);
    if (++walk->steps == walk->interval) {
        walk->mark = next;
        walk->interval *= 2;
        walk->steps = 0;
    }
    walk->cls = next;
}

// -- Messages --------------------------------------------------------------------

// The (selector . method) pair of one class, or NIL; elements that are not pairs
// are skipped, and a circular message list ends too.
static Node* class_message(Node* cls, Node* selector) {
    for (Node* cell : quiet_walk(class_slot(cls, MESSAGES))) {
        Node* pair = car(cell);
        if (consp(pair) && car(pair) == selector) return pair;
    }
    return NIL;
}

Node* find_or_add_message(Node* cls, Node* selector) {
    if (!is_class(cls)) signal_error("bad class", cls);
    Node* pair = class_message(cls, selector);
    if (pair) return pair;
    ProtectScope keep(&cls, &selector, &pair);
    pair = new_cons(selector, NIL);
    set_class_slot(cls, MESSAGES, new_cons(pair, class_slot(cls, MESSAGES)));
    return pair;
}

static bool is_method(const Node* method) {
    return is_type(method, SUBR) ||
           (is_type(method, CLOSURE) && closure_slot(method, CLOSURE_KIND) == SymLambda);
}

// The body of a closure method; a named one (every method made by :ANSWER is
// named by its selector) is a block that RETURN-FROM can leave.
static Node* run_method_body(Node* method) {
    Node* body = closure_slot(method, CLOSURE_BODY);
    Node* name = closure_slot(method, CLOSURE_NAME);
    return name == NIL ? eval_body(body) : eval_body_in_frame(CTX_RETURN, name, body);
}

Node* send_message(Node* receiver, Node* cls, Node* selector) {
    Node* found = NIL;
    Node* method = NIL;
    Node* args = current_args;   // the method's arguments, and again those of :ISNEW
    Node* saved_var = VarEnv;
    Node* saved_fun = FunEnv;
    Node* env = NIL;
    Node* value = NIL;
    // The saved state shares the one protection of the locals, as a message is
    // sent at every SEND: no FrameState of its own.
    ProtectScope keep(&receiver, &selector, &found, &method, &args, &saved_var, &saved_fun, &env,
                      &value);
    Node* pair = NIL;
    ClassWalk walk;
    for (start_walk(&walk, cls); walk.cls != NIL; next_class(&walk)) {
        pair = class_message(walk.cls, selector);
        if (pair) {
            found = walk.cls;
            break;
        }
    }
    if (!pair) signal_error("no method for this message", selector);
    method = cdr(pair);
    if (!is_method(method)) signal_error("bad method", UnboundMarker);

    // VarEnv is ( ((SELF . receiver)) (receiver . found) ): nothing of the
    // caller's environments, nor of any the closure captured, is visible.
    env = new_cons(receiver, found);
    env = new_cons(env, NIL);
    Node* self_binding = new_cons(SymSelf, receiver);
    env = new_cons(new_cons(self_binding, NIL), env);
    VarEnv = env;
    FunEnv = NIL;
    if (method->type == SUBR) {
        current_args = args;
        value = subr_function(method)();
    } else {
        bind_arguments(method, args);
        FunEnv = NIL;   // bind_arguments installed the closure's own
        value = run_method_body(method);
    }
    put_back_frame_state<FUN_ENV>(saved_var, saved_fun, NIL);

    // Only an object has a class to start from; any other value that a :NEW
    // method returns is returned as it is.
    if (selector == KeyNew && is_type(value, OBJECT)) {
        current_args = args;
        send_message(value, class_of(value), KeyIsnew);
    }
    return value;
}

Node* subr_send() {
    Node* receiver = next_arg_object();
    Node* selector = next_arg_symbol();
    return send_message(receiver, class_of(receiver), selector);
}

// The search starts above the class in which the running method was found, which
// may lie above the receiver's own class.
Node* subr_send_super() {
    Node* frame = NIL;
    for (Node* frames = VarEnv; consp(frames); frames = cdr(frames)) {
        if (consp(car(frames)) && is_type(car(car(frames)), OBJECT)) {
            frame = car(frames);
            break;
        }
    }
    if (!frame) signal_error("not in a method", UnboundMarker);
    Node* selector = next_arg_symbol();
    Node* super = class_slot(cdr(frame), SUPERCLASS);
    if (super != NIL && !is_class(super)) signal_error("bad superclass", super);
    return send_message(car(frame), super, selector);
}

// -- Instance and class variables ------------------------------------------------

// The place of the variable named symbol seen from an object frame. *found tells
// whether some class on the chain names it; the result is the slot that holds its
// value, or null when that slot lies outside the receiver (an instance made before
// its class grew) or outside the class's CVALS.
static Ref* variable_place(Node* frame, Node* symbol, bool* found) {
    Node* self = car(frame);
    *found = true;
    ClassWalk walk;
    for (start_walk(&walk, cdr(frame)); walk.cls != NIL; next_class(&walk)) {
        int count = ivar_count(walk.cls, IVARCNT);
        int slot = ivar_count(walk.cls, IVARTOTAL) - count + 1;   // of the first own variable
        Node* names = class_slot(walk.cls, IVARS);
        for (int i = 0; i < count && consp(names); i++, slot++, names = cdr(names)) {
            if (car(names) != symbol) continue;
            return slot >= 1 && slot < vector_size(self) ? vector_data(self) + slot : nullptr;
        }
        Node* values = class_slot(walk.cls, CVALS);
        int32_t j = 0;   // the index of cell in CVARS
        for (Node* cell : quiet_walk(class_slot(walk.cls, CVARS))) {
            if (car(cell) == symbol)
                return is_type(values, ARRAY) && j < vector_size(values) ? vector_data(values) + j
                                                                          : nullptr;
            j++;
        }
    }
    *found = false;
    return nullptr;
}

bool object_var_lookup(Node* frame, Node* symbol, Node** value) {
    bool found;
    Ref* place = variable_place(frame, symbol, &found);
    if (found) *value = place ? deref(*place) : NIL;
    return found;
}

bool object_var_assign(Node* frame, Node* symbol, Node* value) {
    bool found;
    Ref* place = variable_place(frame, symbol, &found);
    if (place) *place = ref_of(value);
    return found;
}

// -- Built-in methods ------------------------------------------------------------

// SELF of a built-in method. These SUBRs can also be reached outside a send (a
// method taken from a message list and called with FUNCALL), so SELF is checked.
static Node* self_object() {
    Node* self = lookup_variable(SymSelf);
    if (!is_type(self, OBJECT)) bad_arg_type(self);
    return self;
}

static Node* self_class() {
    Node* self = lookup_variable(SymSelf);
    if (!is_class(self)) signal_error("bad class", self);
    return self;
}

// The class OBJECT, for a class made without a superclass. The collector keeps
// it alive; a program may still have turned it into something that is no class.
static Node* default_superclass() {
    if (!is_class(ObjectClass)) signal_error("bad superclass", UnboundMarker);
    return ObjectClass;
}

Node* class_new() {
    Node* self = self_class();
    ProtectScope keep(&self);
    int count = ivar_count(self, IVARTOTAL);
    if (count < 0) signal_error("bad value for instance variable count", UnboundMarker);
    return new_object(self, count);   // "insufficient vector space" when too many
}

// Everything that can fail or allocate comes before the first store, so a class
// that gets an error here keeps its old definition whole.
Node* class_isnew() {
    Node* ivars = next_arg_list();
    Node* cvars = more_args() ? next_arg_list() : NIL;
    Node* super = more_args() ? next_arg_object() : NIL;
    last_arg();
    Node* self = NIL;
    Node* cvals = NIL;
    Node* count_node = NIL;
    Node* total_node = NIL;
    ProtectScope keep(&ivars, &cvars, &super, &self, &cvals, &count_node, &total_node);
    self = self_class();
    if (super == NIL) super = default_superclass();
    if (!is_class(super)) signal_error("bad superclass", super);
    ClassWalk walk;
    for (start_walk(&walk, super); walk.cls != NIL; next_class(&walk))
        if (walk.cls == self) signal_error("bad superclass", super);   // would loop

    // An instance holds at most MAX_VECTOR_SIZE - 1 variables; the bound also
    // ends the count of a circular list.
    int count = count_pairs(ivars, MAX_VECTOR_SIZE - 1);
    if (count > MAX_VECTOR_SIZE - 1)
        signal_error("bad value for instance variable count", UnboundMarker);
    int total = count + ivar_count(super, IVARTOTAL);
    if (cvars != NIL) cvals = new_vector(count_pairs(cvars, MAX_VECTOR_SIZE));
    count_node = new_fixnum(count);
    total_node = new_fixnum(total);

    set_class_slot(self, IVARS, ivars);
    set_class_slot(self, CVARS, cvars);
    set_class_slot(self, CVALS, cvals);
    set_class_slot(self, SUPERCLASS, super);
    set_class_slot(self, IVARCNT, count_node);
    set_class_slot(self, IVARTOTAL, total_node);
    return self;
}

// The closure is made before the pair is looked up: a bad lambda list then leaves
// MESSAGES as it was, with no empty pair hiding an inherited method.
Node* class_answer() {
    Node* selector = next_arg_symbol();
    Node* params = next_arg_list();
    Node* body = next_arg_list();
    last_arg();
    Node* self = NIL;
    Node* method = NIL;
    ProtectScope keep(&selector, &params, &body, &self, &method);
    self = self_class();
    method = make_closure(selector, SymLambda, params, body, NIL, NIL);
    Node* pair = find_or_add_message(self, selector);
    note_cons_change(pair);
    set_cdr(pair, method);   // replaces the old method for every instance at once
    return self;
}

Node* object_isnew() {
    last_arg();
    return lookup_variable(SymSelf);
}

Node* object_class() {
    last_arg();
    return class_of(self_object());
}

// The header line, then one line per instance variable, the class's own first and
// then those of each superclass. Class variables are not shown.
Node* object_show() {
    Node* stream = more_args() ? next_arg_stream() : standard_output();
    last_arg();
    Node* self = NIL;
    Node* cls = NIL;
    Node* names = NIL;
    ClassWalk walk{NIL, NIL, 0, 1};
    // Output to a string stream allocates, and a *GC-HOOK* may change the classes.
    ProtectScope keep(&stream, &self, &cls, &names, &walk.cls, &walk.mark);
    self = self_object();
    cls = class_of(self);
    stream_putstr(stream, "Object is ");
    print_expr(stream, self, true);
    stream_putstr(stream, ", Class is ");
    print_expr(stream, cls, true);
    stream_terpri(stream);
    for (start_walk(&walk, cls); walk.cls != NIL; next_class(&walk)) {
        int count = ivar_count(walk.cls, IVARCNT);
        int slot = ivar_count(walk.cls, IVARTOTAL) - count + 1;
        names = class_slot(walk.cls, IVARS);
        for (int i = 0; i < count && consp(names); i++, slot++, names = cdr(names)) {
            stream_putstr(stream, "  ");
            print_expr(stream, car(names), true);
            stream_putstr(stream, " = ");
            print_expr(stream, slot >= 1 && slot < vector_size(self) ? vector_ref(self, slot) : NIL,
                       true);
            stream_terpri(stream);
        }
    }
    return self;
}

// -- Start-up --------------------------------------------------------------------

static Node* class_value(const char* name) {
    Node* symbol = find_symbol(name);
    Node* value = symbol ? symbol_value(symbol) : NIL;
    return is_type(value, OBJECT) ? value : NIL;
}

void mark_object_roots(void (*mark)(Node*)) {
    mark(ClassClass);
    mark(ObjectClass);
    mark(SymSelf);
    mark(KeyNew);
    mark(KeyIsnew);
}

void link_object_symbols() {
    SymSelf = intern_symbol("SELF");
    KeyNew = intern_symbol(":NEW");
    KeyIsnew = intern_symbol(":ISNEW");
    ClassClass = class_value("CLASS");
    ObjectClass = class_value("OBJECT");
}

// A built-in method: a new SUBR made from its BuiltinTable row. The pair is on the
// class's MESSAGES, so it survives the allocation.
static void install_method(Node* cls, const char* selector, int index) {
    Node* pair = find_or_add_message(cls, intern_symbol(selector));
    note_cons_change(pair);
    set_cdr(pair, new_subr(BuiltinTable[index].function, BuiltinTable[index].kind, index));
}

// A new class object with the given counts; its slot 0 is set by the caller.
// The symbol's value keeps it alive from the start.
static Node* make_builtin_class(const char* name, Node* metaclass, int count) {
    Node* symbol = intern_symbol(name);
    Node* cls = new_object(metaclass, CLASS_SLOTS - 1);
    set_symbol_value(symbol, cls);
    set_class_slot(cls, IVARCNT, new_fixnum(count));     // small: a preset node
    set_class_slot(cls, IVARTOTAL, new_fixnum(count));
    return cls;
}

void init_classes() {
    // CLASS is an instance of itself; its SUPERCLASS waits for OBJECT.
    Node* cls = make_builtin_class("CLASS", NIL, CLASS_SLOTS - 1);
    vector_set(cls, 0, cls);
    ClassClass = cls;
    Node* object = make_builtin_class("OBJECT", cls, 0);
    ObjectClass = object;
    set_class_slot(cls, SUPERCLASS, object);

    static const char* const names[] = {"IVARTOTAL", "IVARCNT", "SUPERCLASS", "CVALS",
                                        "CVARS",     "IVARS",   "MESSAGES"};
    for (const char* text : names) {
        Node* name = intern_symbol(text);
        set_class_slot(cls, IVARS, new_cons(name, class_slot(cls, IVARS)));
    }

    install_method(cls, ":NEW", 10);
    install_method(cls, ":ISNEW", 11);
    install_method(cls, ":ANSWER", 12);
    set_class_slot(object, SUPERCLASS, NIL);
    install_method(object, ":ISNEW", 13);
    install_method(object, ":CLASS", 14);
    install_method(object, ":SHOW", 15);
}

// iteration.cpp: tag bodies and loops: TAGBODY and GO (through run_tagbody),
// PROG and PROG*, LOOP, DO and DO*, DOLIST and DOTIMES.
//
// PROG, PROG*, LOOP, DO, DO*, DOLIST and DOTIMES run inside a CTX_RETURN frame
// tagged NIL, the target of RETURN, made by run_block; all but LOOP run their
// bodies through run_tagbody (the DO, DOLIST and DOTIMES loops once per pass).
// PROG and DO push and install their variables' frame inside the block, so a
// RETURN finds VarEnv and CellTop put back by the jump; DOLIST and DOTIMES
// push their variable's frame before the block begins, so they put their state
// back themselves after a RETURN too.
#include "forms/forms.h"

#include "errors/errors.h"
#include "eval/closures.h"
#include "eval/context.h"
#include "eval/eval.h"
#include "library/args.h"
#include "memory/memory.h"
#include "memory/walk.h"
#include "platform/console.h"
#include "symbols/builtins.h"
#include "symbols/symbols.h"

// -- Tag bodies -----------------------------------------------------------------

// current_args is global, so it walks the statements safely across the resumption
// point, and it is a root. A GO carries the tail of the statement list that begins
// with its tag.
[[gnu::noinline]] void run_tagbody() {
    BlockFrame frame;
    begin_context(&frame, CTX_GO | CTX_BLOCK_FRAME, current_args);
    if (__builtin_setjmp(frame.resume) != 0) current_args = ExitValue;
    while (consp(current_args)) {
        Node* statement = car(current_args);
        current_args = cdr(current_args);
        if (consp(statement))
            eval_form(statement);
        else
            poll_step();   // a tag; a circular body of tags alone still polls
    }
    end_context(&frame);
}

Node* fsubr_tagbody() {
    run_tagbody();
    return NIL;
}

Node* fsubr_go() {
    Node* tag = next_arg();
    last_arg();
    go_to_tag(tag);
}

// -- The block of the loops --------------------------------------------------------

// Where a loop's saved state goes back: on the normal path only, when the state
// was as saved when the block frame was begun (a RETURN's jump then puts it
// back); on both paths, when the loop changed it before.
enum class PutBack { NORMAL_PATH, BOTH_PATHS };

// The state of a loop that changes none (LOOP).
struct NoFrameState {
    void put_back() const {}
};

// The value of body () run inside a CTX_RETURN frame tagged NIL, or the value a
// RETURN carried there; state goes back where put_back says. The setjmp sits
// in this routine's own native frame, one for each loop: the locals that body
// changes are the loop's, in the loop's own frame, which the jump leaves alone.
// A body takes by value what it only reads (nodes the loop keeps protected, as
// the collector moves no node), so that a pass loads none of it through the
// loop's frame. May evaluate anything, and so collect and jump.
template <typename State, typename Body>
[[gnu::noinline]] static Node* run_block(const State& state, PutBack put_back, Body body) {
    BlockFrame frame;
    begin_context(&frame, CTX_RETURN | CTX_BLOCK_FRAME, NIL);
    Node* value;
    if (__builtin_setjmp(frame.resume) == 0) {
        value = body();
        if (put_back == PutBack::NORMAL_PATH) state.put_back();
    } else {
        value = ExitValue;
    }
    if (put_back == PutBack::BOTH_PATHS) state.put_back();
    end_context(&frame);
    return value;
}

// -- PROG and PROG* ---------------------------------------------------------------

// The variable frame is pushed and installed inside the block: a RETURN finds
// VarEnv without it and gives its cells back.
static Node* prog_engine(bool sequential) {
    FrameState<CELL_TOP> state;
    return run_block(state, PutBack::NORMAL_PATH, [sequential] {
        Node* env = push_var_frame(NIL);
        bind_let_frame(next_arg_list(), env, sequential);
        run_tagbody();
        return NIL;
    });
}

Node* fsubr_prog() { return prog_engine(false); }
Node* fsubr_prog_star() { return prog_engine(true); }

// -- LOOP -----------------------------------------------------------------------

// Atoms in the body are skipped but are not tags: LOOP begins no CTX_GO frame.
// Each skipped atom is a step of the poll ration, as is each pass: a body of
// atoms alone, even a circular one, evaluates nothing.
Node* fsubr_loop() {
    Node* body = current_args;
    ProtectScope keep(&body);
    return run_block(NoFrameState{}, PutBack::NORMAL_PATH, [body]() -> Node* {
        for (;;) {
            poll_step();   // an empty body
            for (current_args = body; consp(current_args);) {
                Node* form = car(current_args);
                current_args = cdr(current_args);
                if (consp(form))
                    eval_form(form);
                else
                    poll_step();
            }
        }
    });
}

// -- DO and DO* -----------------------------------------------------------------

// Parallel stepping without a pair list: each level evaluates one step form and
// keeps its value on the EvalStack while the later step forms are evaluated by the
// levels below; the assignments then happen on the way back, last variable first.
static void step_parallel(Node* bindings) {
    Node* binding = NIL;
    for (; consp(bindings); bindings = cdr(bindings)) {
        binding = car(bindings);
        if (consp(binding) && consp(cdr(binding)) && consp(cdr(cdr(binding)))) break;
    }
    if (!consp(bindings)) return;
    Node* variable = pop_form(SYMBOL, &binding);
    Node* value = eval_form(car(cdr(binding)));   // skipping the init form
    ProtectScope keep(&value);
    step_parallel(cdr(bindings));
    assign_variable(variable, value);
}

void step_do_variables(Node* bindings, bool parallel) {
    if (parallel) {
        step_parallel(bindings);
        return;
    }
    for (; consp(bindings); bindings = cdr(bindings)) {
        Node* binding = car(bindings);
        if (!consp(binding)) continue;
        Node* variable = pop_form(SYMBOL, &binding);
        if (!consp(binding) || !consp(cdr(binding))) continue;   // no step form
        assign_variable(variable, eval_form(car(cdr(binding))));
    }
}

// An empty end clause has the end test NIL: the loop then ends only by RETURN.
// The end test is evaluated on every pass, so even an empty body polls. The
// variables' frame is pushed and installed inside the block, as PROG's is.
static Node* do_engine(bool sequential) {
    Node* bindings = next_arg_list();
    Node* end_clause = next_arg_list();
    Node* body = current_args;
    ProtectScope keep(&bindings, &end_clause, &body);
    FrameState<CELL_TOP> state;
    return run_block(state, PutBack::NORMAL_PATH, [bindings, end_clause, body, sequential] {
        bind_let_frame(bindings, push_var_frame(NIL), sequential);
        Node* test = consp(end_clause) ? car(end_clause) : NIL;
        while (eval_form(test) == NIL) {
            current_args = body;
            run_tagbody();
            step_do_variables(bindings, !sequential);
        }
        return eval_body(consp(end_clause) ? cdr(end_clause) : NIL);
    });
}

Node* fsubr_do() { return do_engine(false); }
Node* fsubr_do_star() { return do_engine(true); }

// -- DOLIST and DOTIMES -----------------------------------------------------------

// The header of both is (variable form [result-form]). The variable is bound to
// NIL in a frame of its own, pushed before the block frame is begun; its cells
// are given back, and VarEnv put back, by the form on both paths.
static void bind_loop_variable(Node* variable) {
    VarEnv = push_var_frame(VarEnv);
    bind_variable(variable, NIL);
}

// The result form sees the variable as the loop left it.
static Node* loop_result(Node* rest) { return consp(rest) ? eval_form(car(rest)) : NIL; }

Node* fsubr_dolist() {
    Node* header = next_arg_list();
    Node* body = current_args;
    Node* variable = NIL;
    Node* list = NIL;
    ProtectScope keep(&header, &body, &variable, &list);
    variable = pop_form(SYMBOL, &header);
    list = eval_next_form_typed(LIST_TYPE, &header);
    FrameState<CELL_TOP> state;
    bind_loop_variable(variable);
    return run_block(state, PutBack::BOTH_PATHS, [&list, variable, body, header] {
        // The walk polls: a circular list with an empty body evaluates nothing.
        for (Node* cell : polled_walk(&list)) {
            assign_variable(variable, car(cell));
            current_args = body;
            run_tagbody();
        }
        assign_variable(variable, NIL);
        return loop_result(header);
    });
}

// The count is the low 16 bits of the FIXNUM as a signed number; each pass gets a
// fresh FIXNUM, so assigning the variable in the body does not change the
// iteration. After the last pass the variable holds the count form's value.
Node* fsubr_dotimes() {
    Node* header = next_arg_list();
    Node* body = current_args;
    Node* variable = NIL;
    Node* count = NIL;
    ProtectScope keep(&header, &body, &variable, &count);
    variable = pop_form(SYMBOL, &header);
    count = eval_next_form_typed(FIXNUM, &header);
    int passes = static_cast<int16_t>(static_cast<uint16_t>(fixnum_value(count)));
    FrameState<CELL_TOP> state;
    bind_loop_variable(variable);
    return run_block(state, PutBack::BOTH_PATHS, [variable, count, passes, body, header] {
        for (int i = 0; i < passes; i++) {
            poll_step();   // an empty body evaluates nothing
            assign_variable(variable, new_fixnum(i));
            current_args = body;
            run_tagbody();
        }
        assign_variable(variable, count);
        return loop_result(header);
    });
}

// walk.h: the walks down the cdrs of a list, written once, as ranges:
//     for (Node* cell : quiet_walk(list)) ...
// A walk yields the cells of a list while they are CONSes and stops silently at
// NIL or any other atom; the body reads the cell (car(cell) is the element) and
// may break, return or jump out. A list can be made circular by any program, so
// every walk either ends by a bound or polls the keyboard.
//
// Quiet walks never poll, allocate or jump themselves, for searches that must
// not evaluate: symbol lookup, GO tags, CASE keys, messages. A list has no more
// distinct cells than the heap has nodes, so once NodeCount cells are passed the
// walk has gone round any loop and seen every cell: there a circular list ends.
//   quiet_walk(list)         bounded by the NodeCount of each step (the live bound)
//   quiet_walk(list, limit)  bounded by limit, the NodeCount the caller took when the
//                            walk started: a body that grows the heap would otherwise
//                            keep moving the live bound ahead of the walk
//
// Polled walks step the poll ration (console.h) at each cell and have no bound: a
// circular list walks on until the break keys end it. The walking position is the
// caller's own variable, advanced in place and left where the walk stopped. The
// poll may jump to the top level or open a break loop, which evaluates and may
// collect, so the caller keeps that variable and what it builds protected.
//   polled_walk(&list)
//
// Property lists and keyword/value lists step by two cells (the pairs forms:
// quiet_pairs, polled_pairs). They yield every cell at an even position, the
// last cell of an odd list too, whose cdr is then no CONS: a property list stops
// there, a keyword list reports it. After such a cell the walk ends.
//
// A raw loop, for (; consp(p); p = cdr(p)), needs no walker where a count bounds
// it, where each pass evaluates a form (a body: eval_form steps the poll ration),
// over a list the interpreter made itself and no program holds (a closure's
// parsed parameters, a call's argument list, the list being read), and over the
// frames of VarEnv and FunEnv, which only calls and binding forms build.
#pragma once
#include <cstdint>

#include "memory/memory.h"
#include "memory/node.h"
#include "platform/console.h"

struct WalkEnd {};

// The cell STRIDE cells on; at an odd list's end, the atom that ends it.
template <int STRIDE>
inline Node* walk_step(const Node* cell) {
    Node* next = cdr(cell);
    if constexpr (STRIDE == 1) {
        return next;
    } else {
        return consp(next) ? cdr(next) : next;
    }
}

// A quiet walk is its own iterator. LIVE reads NodeCount at each step.
template <int STRIDE, bool LIVE>
class QuietWalk {
public:
    QuietWalk(Node* list, int32_t limit) : cell_(list), limit_(limit) {}
    QuietWalk begin() const { return *this; }
    WalkEnd end() const { return {}; }
    bool operator!=(WalkEnd) const { return consp(cell_) && steps_ < (LIVE ? NodeCount : limit_); }
    Node* operator*() const { return cell_; }
    void operator++() {
        cell_ = walk_step<STRIDE>(cell_);
        steps_ += STRIDE;
    }

private:
    Node* cell_;
    int32_t steps_ = 0;
    int32_t limit_;
};

inline QuietWalk<1, true> quiet_walk(Node* list) { return {list, 0}; }
inline QuietWalk<1, false> quiet_walk(Node* list, int32_t limit) { return {list, limit}; }
inline QuietWalk<2, true> quiet_pairs(Node* list) { return {list, 0}; }

// The poll is taken before each cell is handed to the body.
template <int STRIDE>
class PolledWalk {
public:
    explicit PolledWalk(Node** position) : position_(position) {}
    PolledWalk begin() const { return *this; }
    WalkEnd end() const { return {}; }
    bool operator!=(WalkEnd) const {
        if (!consp(*position_)) return false;
        poll_step();
        return true;
    }
    Node* operator*() const { return *position_; }
    void operator++() { *position_ = walk_step<STRIDE>(*position_); }

private:
    Node** position_;
};

inline PolledWalk<1> polled_walk(Node** position) { return PolledWalk<1>(position); }
inline PolledWalk<2> polled_pairs(Node** position) { return PolledWalk<2>(position); }

// -- Lists built at their end -----------------------------------------------------

// A list built front to back into the caller's location *head, which starts NIL
// and which the caller keeps protected; the last cell, reachable from it, is kept
// here.
class ListBuilder {
public:
    explicit ListBuilder(Node** head) : head_(head) {}
    ListBuilder(const ListBuilder&) = delete;
    ListBuilder& operator=(const ListBuilder&) = delete;
    // A new last cell holding value; may collect (new_cons keeps value).
    void append(Node* value) {
        Node* cell = new_cons(value, NIL);
        if (tail_)
            set_cdr(tail_, cell);
        else
            *head_ = cell;
        tail_ = cell;
    }
    // What follows the last cell: the atom that ends the list, or a list shared
    // from there on; with no cell yet, the whole list.
    void end_with(Node* rest) {
        if (tail_)
            set_cdr(tail_, rest);
        else
            *head_ = rest;
    }
    bool empty() const { return tail_ == NIL; }

private:
    Node** head_;
    Node* tail_ = NIL;
};

// The list with its leading stack cells copied to the heap, each one's car passed
// through copy_car (which may allocate); the tail from the first heap cell on is
// shared. The stack cells stay in use meanwhile, so they keep their cars alive.
template <typename CopyCar>
Node* copy_stack_cells_by(Node* list, CopyCar copy_car) {
    Node* head = NIL;
    ProtectScope keep(&list, &head);
    ListBuilder built(&head);
    for (; is_stack_cell(list); list = cdr(list)) built.append(copy_car(car(list)));
    built.end_with(list);
    return head;
}

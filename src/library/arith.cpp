// arith.cpp: the numeric built-ins. Four engines, each selected by an operation
// code: the n-ary operators (+ - * / REM MIN MAX EXPT LOGAND LOGIOR LOGXOR), the
// one-argument functions, the sign and parity predicates and the comparisons;
// GCD stands alone.
//
// The engines copy every argument's value out of its node as they fetch it and
// hold no node across an allocation; the only allocation is the result, made at
// the very end (new_fixnum hands out preset nodes for -128..255, so arithmetic on
// small integers allocates nothing). Integer arithmetic wraps modulo 2^32: it is
// done on uint32_t and converted back, so no signed overflow can occur, and the
// two quotients that overflow in C++ (INT32_MIN by -1) are settled before dividing.
#include <cmath>
#include <cstdint>

#include "errors/errors.h"
#include "library/args.h"
#include "memory/memory.h"
#include "platform/console.h"
#include "platform/files.h"
#include "symbols/builtins.h"
#include "symbols/symbols.h"

namespace {

Node* truth(bool b) { return b ? T : NIL; }

// -- Wrapping 32-bit integer operations ----------------------------------------

int32_t wrap(uint32_t u) { return static_cast<int32_t>(u); }
int32_t wrapping_add(int32_t a, int32_t b) { return wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t wrapping_sub(int32_t a, int32_t b) { return wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
int32_t wrapping_mul(int32_t a, int32_t b) { return wrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
int32_t wrapping_neg(int32_t a) { return wrap(0u - static_cast<uint32_t>(a)); }

// Truncating quotient and remainder; the caller has refused a zero divisor. The
// quotient of INT32_MIN by -1 wraps to INT32_MIN, and any remainder by -1 is 0.
int32_t truncating_div(int32_t a, int32_t b) { return b == -1 ? wrapping_neg(a) : a / b; }
int32_t truncating_rem(int32_t a, int32_t b) { return b == -1 ? 0 : a % b; }

// -- Number arguments ------------------------------------------------------------

// A number taken out of its node: a FIXNUM's integer or a FLONUM's double.
struct Number {
    bool is_float;
    int32_t fix;
    double real;
};

// Fetches the next argument as a number; anything else is a bad argument.
Number next_number() {
    Node* arg = next_arg();
    if (fixnump(arg)) return {false, fixnum_value(arg), 0.0};
    if (flonump(arg)) return {true, 0, flonum_value(arg)};
    bad_arg_type(arg);
}

// The one argument of a one-argument function or predicate.
Number only_number() {
    Node* arg = next_arg();
    last_arg();
    if (fixnump(arg)) return {false, fixnum_value(arg), 0.0};
    if (flonump(arg)) return {true, 0, flonum_value(arg)};
    bad_arg_type(arg);
}

[[noreturn]] void bad_integer_operation() { signal_error_at_form("bad integer operation"); }
[[noreturn]] void bad_float_operation() { signal_error_at_form("bad floating point operation"); }
[[noreturn]] void division_by_zero() { signal_error_at_form("division by zero"); }

// -- The n-ary engine ------------------------------------------------------------

enum NaryOp { OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_REM, OP_MIN, OP_MAX, OP_EXPT, OP_LOGAND, OP_LOGIOR, OP_LOGXOR };

int32_t integer_step(NaryOp op, int32_t acc, int32_t arg) {
    switch (op) {
    case OP_ADD: return wrapping_add(acc, arg);
    case OP_SUB: return wrapping_sub(acc, arg);
    case OP_MUL: return wrapping_mul(acc, arg);
    case OP_DIV:
        if (arg == 0) division_by_zero();
        return truncating_div(acc, arg);
    case OP_REM:
        if (arg == 0) division_by_zero();
        return truncating_rem(acc, arg);
    case OP_MIN: return arg < acc ? arg : acc;
    case OP_MAX: return arg > acc ? arg : acc;
    case OP_EXPT: bad_integer_operation();
    case OP_LOGAND: return acc & arg;
    case OP_LOGIOR: return acc | arg;
    case OP_LOGXOR: return acc ^ arg;
    }
    return acc;
}

double float_step(NaryOp op, double acc, double arg) {
    switch (op) {
    case OP_ADD: return acc + arg;
    case OP_SUB: return acc - arg;
    case OP_MUL: return acc * arg;
    case OP_DIV:
        if (arg == 0.0) division_by_zero();
        return acc / arg;
    case OP_MIN: return arg < acc ? arg : acc;
    case OP_MAX: return arg > acc ? arg : acc;
    case OP_EXPT: return std::pow(acc, arg);
    case OP_REM:
    case OP_LOGAND:
    case OP_LOGIOR:
    case OP_LOGXOR: bad_float_operation();
    }
    return acc;
}

// The arguments after the first, folded into acc. The poll ration takes a step
// before each is fetched; for the first of them the caller may have taken it
// (polled), having read the argument list up to there.
Node* nary_rest(NaryOp op, Number acc, bool polled) {
    while (more_args()) {
        if (!polled) poll_step();
        polled = false;
        Number arg = next_number();
        if (arg.is_float && !acc.is_float) {
            acc.is_float = true;
            acc.real = static_cast<double>(acc.fix);
        }
        if (acc.is_float)
            acc.real = float_step(op, acc.real, arg.is_float ? arg.real : static_cast<double>(arg.fix));
        else
            acc.fix = integer_step(op, acc.fix, arg.fix);
    }
    return acc.is_float ? new_flonum(acc.real) : new_fixnum(acc.fix);
}

// The first argument of a call with more than one, when it is a FIXNUM: then
// current_args has moved past it and the poll ration has taken the step for the
// second, so the caller reads the second argument as the general loop would.
bool first_of_fixnums(int32_t* x) {
    Node* first = current_args;
    if (!consp(first) || !fixnump(car(first)) || !consp(cdr(first))) return false;
    *x = fixnum_value(car(first));
    current_args = cdr(first);
    poll_step();
    return true;
}

// The last argument, when it is a FIXNUM and nothing follows it; current_args
// is then NIL.
bool last_fixnum(int32_t* y) {
    Node* rest = current_args;
    if (!consp(rest) || !fixnump(car(rest)) || cdr(rest) != NIL) return false;
    *y = fixnum_value(car(rest));
    current_args = NIL;
    return true;
}

// The accumulator starts in the mode of the first argument and turns to float for
// good at the first FLONUM; a lone argument is negated by -, inverted by / and
// left as it is by every other operator. Two FIXNUMs, the commonest call, skip
// the accumulator.
Node* nary_engine(NaryOp op) {
    int32_t x, y;
    if (first_of_fixnums(&x)) {
        if (last_fixnum(&y)) return new_fixnum(integer_step(op, x, y));
        return nary_rest(op, Number{false, x, 0.0}, true);
    }
    Number acc = next_number();
    if (!more_args()) {
        if (op == OP_SUB) {
            if (acc.is_float) acc.real = -acc.real;
            else acc.fix = wrapping_neg(acc.fix);
        } else if (op == OP_DIV) {
            if (acc.is_float) {
                if (acc.real == 0.0) division_by_zero();
                acc.real = 1.0 / acc.real;
            } else {
                if (acc.fix == 0) division_by_zero();
                acc.fix = truncating_div(1, acc.fix);
            }
        }
    }
    return nary_rest(op, acc, false);
}

// -- The one-argument engine -----------------------------------------------------

enum UnaryOp {
    OP_LOGNOT, OP_ABS, OP_ONE_PLUS, OP_ONE_MINUS, OP_SIN, OP_COS, OP_TAN, OP_EXP, OP_SQRT,
    OP_TRUNCATE, OP_FLOAT, OP_RANDOM,
};

Node* integer_unary(UnaryOp op, int32_t n) {
    switch (op) {
    case OP_LOGNOT: return new_fixnum(~n);
    case OP_ABS: return new_fixnum(n < 0 ? wrapping_neg(n) : n);
    case OP_ONE_PLUS: return new_fixnum(wrapping_add(n, 1));
    case OP_ONE_MINUS: return new_fixnum(wrapping_sub(n, 1));
    case OP_SIN:
    case OP_COS:
    case OP_TAN:
    case OP_EXP:
    case OP_SQRT: bad_integer_operation();
    case OP_TRUNCATE: return new_fixnum(n);
    case OP_FLOAT: return new_flonum(static_cast<double>(n));
    case OP_RANDOM: {
        // The modulus is the low 16 bits read as a signed number; a zero
        // modulus has no remainder and is refused like a zero divisor.
        int16_t modulus = static_cast<int16_t>(n);
        if (modulus == 0) division_by_zero();
        return new_fixnum(random_next(modulus));
    }
    }
    return NIL;
}

// A double's integer part as a FIXNUM. Only values whose truncation fits in 32
// bits are converted; a larger magnitude, an infinity or a NaN has no FIXNUM.
Node* truncate_double(double d) {
    if (!(d > -2147483649.0 && d < 2147483648.0)) bad_float_operation();
    return new_fixnum(static_cast<int32_t>(d));
}

Node* float_unary(UnaryOp op, double d) {
    switch (op) {
    case OP_LOGNOT: bad_float_operation();
    case OP_ABS: return new_flonum(d < 0.0 ? -d : d);
    case OP_ONE_PLUS: return new_flonum(d + 1.0);
    case OP_ONE_MINUS: return new_flonum(d - 1.0);
    case OP_SIN: return new_flonum(std::sin(d));
    case OP_COS: return new_flonum(std::cos(d));
    case OP_TAN: return new_flonum(std::tan(d));
    case OP_EXP: return new_flonum(std::exp(d));
    case OP_SQRT:
        if (d < 0.0) signal_error_at_form("square root of a negative number");
        return new_flonum(std::sqrt(d));
    case OP_TRUNCATE: return truncate_double(d);
    case OP_FLOAT: return new_flonum(d);
    case OP_RANDOM: bad_float_operation();
    }
    return NIL;
}

Node* unary_engine(UnaryOp op) {
    Node* arg = consp(current_args) ? car(current_args) : NIL;
    if (fixnump(arg) && cdr(current_args) == NIL) {   // (OP n): the commonest call
        current_args = NIL;
        return integer_unary(op, fixnum_value(arg));
    }
    Number n = only_number();
    return n.is_float ? float_unary(op, n.real) : integer_unary(op, n.fix);
}

// -- The predicate engine --------------------------------------------------------

enum PredicateOp { OP_MINUSP, OP_ZEROP, OP_PLUSP, OP_EVENP, OP_ODDP };

Node* predicate_engine(PredicateOp op) {
    Number n = only_number();
    if (n.is_float) {
        switch (op) {
        case OP_MINUSP: return truth(n.real < 0.0);
        case OP_ZEROP: return truth(n.real == 0.0);
        case OP_PLUSP: return truth(n.real > 0.0);
        case OP_EVENP:
        case OP_ODDP: bad_float_operation();
        }
    }
    switch (op) {
    case OP_MINUSP: return truth(n.fix < 0);
    case OP_ZEROP: return truth(n.fix == 0);
    case OP_PLUSP: return truth(n.fix > 0);
    case OP_EVENP: return truth((n.fix & 1) == 0);
    case OP_ODDP: return truth((n.fix & 1) != 0);
    }
    return NIL;
}

// -- The comparison engine -------------------------------------------------------

enum CompareOp { OP_LT, OP_LE, OP_EQ, OP_NE, OP_GE, OP_GT };

template <typename V>
bool compare_pair(CompareOp op, V left, V right) {
    switch (op) {
    case OP_LT: return left < right;
    case OP_LE: return left <= right;
    case OP_EQ: return left == right;
    case OP_NE: return left != right;
    case OP_GE: return left >= right;
    case OP_GT: return left > right;
    }
    return false;
}

// Only neighbours are compared, and the first false comparison ends the call:
// the arguments after it are neither fetched nor checked. The poll ration steps
// before each argument after the first (for the second, the caller may have
// taken the step: polled).
Node* compare_rest(CompareOp op, Number previous, bool polled) {
    bool result = true;
    while (result && more_args()) {
        if (!polled) poll_step();
        polled = false;
        Number current = next_number();
        if (current.is_float && !previous.is_float) {
            previous.is_float = true;
            previous.real = static_cast<double>(previous.fix);
        } else if (previous.is_float && !current.is_float) {
            current.is_float = true;
            current.real = static_cast<double>(current.fix);
        }
        result = previous.is_float ? compare_pair(op, previous.real, current.real)
                                   : compare_pair(op, previous.fix, current.fix);
        previous = current;
    }
    return truth(result);
}

Node* compare_engine(CompareOp op) {
    int32_t x, y;
    if (first_of_fixnums(&x)) {
        if (last_fixnum(&y)) return truth(compare_pair(op, x, y));
        return compare_rest(op, Number{false, x, 0.0}, true);
    }
    return compare_rest(op, next_number(), false);
}

}  // namespace

Node* subr_add() { return nary_engine(OP_ADD); }
Node* subr_sub() { return nary_engine(OP_SUB); }
Node* subr_mul() { return nary_engine(OP_MUL); }
Node* subr_div() { return nary_engine(OP_DIV); }
Node* subr_rem() { return nary_engine(OP_REM); }
Node* subr_min() { return nary_engine(OP_MIN); }
Node* subr_max() { return nary_engine(OP_MAX); }
Node* subr_expt() { return nary_engine(OP_EXPT); }
Node* subr_logand() { return nary_engine(OP_LOGAND); }
Node* subr_logior() { return nary_engine(OP_LOGIOR); }
Node* subr_logxor() { return nary_engine(OP_LOGXOR); }

Node* subr_lognot() { return unary_engine(OP_LOGNOT); }
Node* subr_abs() { return unary_engine(OP_ABS); }
Node* subr_one_plus() { return unary_engine(OP_ONE_PLUS); }
Node* subr_one_minus() { return unary_engine(OP_ONE_MINUS); }
Node* subr_sin() { return unary_engine(OP_SIN); }
Node* subr_cos() { return unary_engine(OP_COS); }
Node* subr_tan() { return unary_engine(OP_TAN); }
Node* subr_exp() { return unary_engine(OP_EXP); }
Node* subr_sqrt() { return unary_engine(OP_SQRT); }
Node* subr_truncate() { return unary_engine(OP_TRUNCATE); }
Node* subr_float() { return unary_engine(OP_FLOAT); }
Node* subr_random() { return unary_engine(OP_RANDOM); }

Node* subr_minusp() { return predicate_engine(OP_MINUSP); }
Node* subr_zerop() { return predicate_engine(OP_ZEROP); }
Node* subr_plusp() { return predicate_engine(OP_PLUSP); }
Node* subr_evenp() { return predicate_engine(OP_EVENP); }
Node* subr_oddp() { return predicate_engine(OP_ODDP); }

Node* subr_lt() { return compare_engine(OP_LT); }
Node* subr_le() { return compare_engine(OP_LE); }
Node* subr_num_eq() { return compare_engine(OP_EQ); }
Node* subr_num_ne() { return compare_engine(OP_NE); }
Node* subr_ge() { return compare_engine(OP_GE); }
Node* subr_gt() { return compare_engine(OP_GT); }

// The greatest common divisor of the magnitudes, by Euclid's algorithm on
// unsigned values, so that the magnitude of INT32_MIN (2^31) takes part like any
// other. A divisor of 0 so far contributes nothing: the GCD of 0 and b is |b|,
// so a leading 0 leaves the GCD of the remaining arguments.
Node* subr_gcd() {
    if (!more_args()) return new_fixnum(0);
    auto magnitude = [](int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); };
    uint32_t acc = magnitude(fixnum_value(next_arg_fixnum()));
    while (more_args()) {
        poll_step();
        uint32_t b = magnitude(fixnum_value(next_arg_fixnum()));
        if (acc == 0) {
            acc = b;
            continue;
        }
        for (uint32_t r = b % acc; r != 0; r = b % acc) {
            b = acc;
            acc = r;
        }
    }
    return new_fixnum(wrap(acc));
}

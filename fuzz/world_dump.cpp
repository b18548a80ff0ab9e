// world_dump.cpp: the canonical dump of the running world (see world_dump.h).
#include "world_dump.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "memory/memory.h"
#include "symbols/init.h"
#include "symbols/symbols.h"

namespace {

// Renders the reachable world as text with one line per node, so two worlds can be compared as
// strings. world_dump gathers the Obarray's symbols, numbers them all, then has Dump walk the
// slots of each symbol and finally whatever else the buckets held. Each walk pops a node from an
// explicit stack, prints it and pushes what it holds. The number table lasts for the whole dump,
// so the order of the walks decides the numbers, and changing it changes the text.
bool preset(const Node* n, const Segment* seg) { return n >= seg->nodes && n < seg->nodes + seg->count; }

// Symbols whose value the restore sets afresh, whatever the image held.
bool value_set_afresh(const Node* symbol) {
    for (const Node* s : {T, UnboundMarker, SymMarker, SymStandardInput, SymStandardOutput, SymErrorOutput,
                          SymDebugIo, SymTraceOutput})
        if (symbol == s) return true;
    return false;
}

class Dump {
public:
    std::string text;

    // A node already numbered keeps its first number, since emplace leaves an existing entry
    // alone.
    void number(const Node* n) { numbers_.emplace(n, static_cast<uint32_t>(numbers_.size() + 1)); }

    // Shows each node of the list and, after it, what it holds.
    void walk(std::vector<const Node*> nodes) {
        // Pushed in reverse, so the first node of the list is on top and shown first.
        stack_.assign(nodes.rbegin(), nodes.rend());
        // An explicit stack instead of recursion: a long list or deep nesting costs no native
        // stack.
        while (!stack_.empty()) {
            const Node* n = stack_.back();
            stack_.pop_back();
            show(n);
            text.push_back('\n');
        }
    }

    void line(const char* format, uint32_t a) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, format, a);
        text += buffer;
    }

    // Needs a node that already has a number: at() throws for one that has none.
    uint32_t number_of(const Node* n) const { return numbers_.at(n); }

private:
    std::unordered_map<const Node*, uint32_t> numbers_;
    std::vector<const Node*> stack_;

    void put(const char* format, long long a, long long b = 0) {
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, format, a, b);
        text += buffer;
    }

    void show(const Node* n) {
        if (!n) {
            text += "nil";
            return;
        }
        if (preset(n, FixnumSegment)) return put("fixnum %lld", fixnum_value(n));
        if (preset(n, CharSegment)) return put("char %lld", char_code(n));
        auto found = numbers_.find(n);
        // A node met before prints as a reference and pushes nothing, which is what ends the walk
        // of a circular structure.
        if (found != numbers_.end()) return put("@%lld", found->second);
        uint32_t k = static_cast<uint32_t>(numbers_.size() + 1);
        // Numbered before its contents are pushed: a cons numbered 7 whose cdr is itself prints
        // "#7 cons", its car, then "@7".
        numbers_.emplace(n, k);
        switch (n->type) {
        case CONS:
        case UNNAMED_STREAM:
            put(n->type == CONS ? "#%lld cons" : "#%lld string-stream", k);
            // The cdr goes on first, so the car and all it holds come out before it.
            stack_.push_back(cdr(n));
            stack_.push_back(car(n));
            return;
        case SYMBOL:
        case OBJECT:
        case ARRAY:
        case CLOSURE: {
            // Indexed by the node's type, so the positions must agree with the values of SYMBOL,
            // OBJECT, ARRAY and CLOSURE.
            static const char* const kinds[] = {"", "", "", "", "symbol", "", "", "", "object", "", "array", "closure"};
            put("#%lld ", k);
            text += kinds[n->type];
            put(" %lld", vector_size(n));
            for (int i = vector_size(n) - 1; i >= 0; i--) stack_.push_back(vector_ref(n, i));
            return;
        }
        case STRING: {
            put("#%lld string ", k);
            const char* s = string_text(n);
            // The last of the bytes string_length counts is left out: a length of 3 over "AB"
            // prints 4142. A string without text prints no bytes.
            int length = s ? string_length(n) - 1 : 0;
            static const char hex[] = "0123456789abcdef";
            for (int i = 0; i < length; i++) {
                text.push_back(hex[static_cast<uint8_t>(s[i]) >> 4]);
                text.push_back(hex[static_cast<uint8_t>(s[i]) & 15]);
            }
            return;
        }
        case FIXNUM:
            return put("#%lld fixnum %lld", k, fixnum_value(n));
        case FLONUM: {
            double value = flonum_value(n);
            uint64_t bits;
            // Comparing bits keeps apart values that print or compare alike, such as 0.0 and -0.0.
            std::memcpy(&bits, &value, sizeof bits);
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "#%u flonum %016llx", k, static_cast<unsigned long long>(bits));
            text += buffer;
            return;
        }
        case SUBR:
        case FSUBR:
            return put(n->type == SUBR ? "#%lld subr %lld" : "#%lld fsubr %lld", k, subr_index(n));
        case CHARACTER:
            return put("#%lld char %lld", k, char_code(n));
        case FILE_STREAM:
            // An image keeps a pushed-back character, a NUL one as none.
            return put("#%lld file-stream %lld", k, stream_has_saved(n) ? stream_saved_char(n) : 0);
        default:
            return put("#%lld type %lld", k, n->type);
        }
    }
};

}  // namespace

std::string world_dump() {
    Dump dump;
    // The Obarray's symbols; anything else a bucket holds is shown as it is.
    std::vector<const Node*> symbols;
    std::vector<const Node*> strays;
    const Node* table = symbol_value(ObarraySymbol);
    if (is_type(table, ARRAY)) {
        for (int i = 0; i < vector_size(table); i++) {
            const Node* cell = vector_ref(table, i);
            for (; consp(cell); cell = cdr(cell)) (symbolp(car(cell)) ? symbols : strays).push_back(car(cell));
            // What ended the bucket is kept too: NIL for a proper list, otherwise the odd tail,
            // which would be lost from the comparison.
            strays.push_back(cell);
        }
    } else {
        strays.push_back(table);
    }
    // All are numbered before any walk, so a symbol that refers to a later one prints its number
    // instead of unfolding its slots there.
    for (const Node* s : symbols) dump.number(s);
    for (const Node* s : symbols) {
        dump.line("symbol @%u\n", dump.number_of(s));
        // Tested first because value_set_afresh also accepts the marker, and that branch would
        // show its function.
        if (s == UnboundMarker)
            dump.walk({symbol_plist(s), symbol_pname(s)});
        else if (value_set_afresh(s))
            dump.walk({symbol_function(s), symbol_plist(s), symbol_pname(s)});
        else
            dump.walk({symbol_value(s), symbol_function(s), symbol_plist(s), symbol_pname(s)});
    }
    dump.walk(strays);
    return dump.text;
}

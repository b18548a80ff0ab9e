// forms.cpp: the program generator of the evaluation and world fuzz targets.
#include "forms.h"

#include <cstring>
#include <vector>

#include "symbols/builtins.h"

namespace {

const char* const LEFT_OUT[] = {"SYSTEM", "EXIT", "SAVE", "RESTORE", "OPEN", "DRIBBLE", "GET-KEY", "POKE"};

// The list is filled on the first call and reused afterwards. It holds the table's own name
// pointers, skips entries without a name, and drops a name only when it matches LEFT_OUT exactly,
// case included.
const std::vector<const char*>& builtin_names() {
    static std::vector<const char*> names;
    if (names.empty()) {
        for (int i = 0; i < BUILTIN_COUNT; i++) {
            const char* name = BuiltinTable[i].name;
            if (!name) continue;
            bool left_out = false;
            for (const char* out : LEFT_OUT) left_out = left_out || std::strcmp(name, out) == 0;
            if (!left_out) names.push_back(name);
        }
    }
    return names;
}

// X and Y are what the generated SETQ forms assign, and Z is what the LET form binds. The first
// entry doubles as the filler once the bytes run out, since next() then gives 0.
const char* const ATOMS[] = {"X", "Y", "Z", "NIL", "T", "'A", "'(1 2 3)", ":TEST", ":KEY", ":START",
                             ":END", "#'EQ", "#'+", "'F", "1.5", "-7", "100000", "#\\a", "\"\"",
                             "\"abc\"", "\"a b c\"", "#(1 2)", "'(A . B)", "*STANDARD-OUTPUT*"};

// The bytes as a source of small choices; 0 once they are used up.
struct Choices {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    unsigned next() { return at < size ? data[at++] : 0; }
};

void form(Choices* c, std::string* out, int depth);

// Each form gets a leading space, so a count of 0 after "(CAR" leaves room for a plain "(CAR)".
void forms(Choices* c, std::string* out, int depth, unsigned count) {
    for (unsigned i = 0; i < count; i++) {
        out->push_back(' ');
        form(c, out, depth + 1);
    }
}

void form(Choices* c, std::string* out, int depth) {
    // Both tests bound the recursion: below depth 8, or with no bytes left, only an atom is
    // written, so every open parenthesis still gets closed.
    if (!c->more() || depth > 8) {
        out->append(ATOMS[c->next() % (sizeof ATOMS / sizeof ATOMS[0])]);
        return;
    }
    // Seven of the sixteen kinds are built-in calls, which weights programs towards them; a byte
    // of 23 gives kind 7, a number.
    unsigned kind = c->next() % 16;
    const std::vector<const char*>& names = builtin_names();
    switch (kind) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: {
        // One byte could reach only the first 256 names, so two are combined.
        unsigned pick = c->next() << 8 | c->next();
        out->append("(").append(names[pick % names.size()]);
        forms(c, out, depth, c->next() % 4);
        out->append(")");
        break;
    }
    case 7:
        // Bytes 0 to 255 become -128 to 127.
        out->append(std::to_string(static_cast<int>(c->next()) - 128));
        break;
    case 8:
        out->append(ATOMS[c->next() % (sizeof ATOMS / sizeof ATOMS[0])]);
        break;
    case 9: {
        // A string of the bytes themselves, quotes and backslashes escaped.
        out->push_back('"');
        // The length, 0 to 11, is read once. If the bytes end early, the rest are NUL characters,
        // so the program text can contain them.
        for (unsigned n = c->next() % 12; n > 0; n--) {
            char ch = static_cast<char>(c->next());
            if (ch == '"' || ch == '\\') out->push_back('\\');
            out->push_back(ch);
        }
        out->push_back('"');
        break;
    }
    case 10:
        out->append("(SETQ ").append(c->next() % 2 ? "X " : "Y ");
        form(c, out, depth + 1);
        out->append(")");
        break;
    case 11:
        out->append("(DEFUN F (A &OPTIONAL B &REST R) ");
        forms(c, out, depth, 1 + c->next() % 2);
        out->append(")");
        break;
    case 12:
        out->append("(F");
        // F requires A, yet the count may be 0, and no DEFUN need have come first.
        forms(c, out, depth, c->next() % 4);
        out->append(")");
        break;
    case 13:
        out->append("(LAMBDA (A) ");
        form(c, out, depth + 1);
        out->append(")");
        break;
    case 14:
        out->append("'(");
        forms(c, out, depth, c->next() % 4);
        out->append(")");
        break;
    default:
        out->append("(LET ((Z ");
        form(c, out, depth + 1);
        out->append(")) ");
        form(c, out, depth + 1);
        out->append(")");
        break;
    }
}


}  // namespace

void program_from_bytes(const uint8_t* data, size_t size, std::string* program) {
    Choices choices{data, size};
    program->clear();
    // Each pass uses at least one byte, so the loop ends. Size is checked only between top-level
    // forms, so the last one may run past 4096.
    while (choices.more() && program->size() < 4096) {
        form(&choices, program, 0);
        program->push_back('\n');
    }
}

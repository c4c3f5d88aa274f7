/*
 * Rewrites a legacy fragment shader as text, then builds three programs from the result. translate
 * first renames the built-ins and wraps the old main, then walks the wrapped code line by line to
 * cut comments, turn switches into if chains and move global initial values into a function.
 * compile takes the finished text for the programs and a separate text for the uniform
 * declarations. The macros INITVARS and TEXT switch the optional parts of the wrapper.
 */
#include "compat/game21/shader_compat.hpp"

#include <cctype>
#include <cstring>
#include <exception>
#include <vector>

#include "log.hpp"

namespace qv::compat::game21::shader_compat {

namespace {

namespace ps = platform::shader;

const log::Logger& logger() {
    static const log::Logger instance("compat.game21.shader_compat");
    return instance;
}

constexpr const char* entry_signature = "vec4 pixel(vec4 color, sampler2D tex, vec2 texture_coords, vec2 screen_coords) {";

void replace_all(std::string& s, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    // The search resumes behind the inserted text, so a replacement that contains `from` is not
    // replaced again and the loop ends.
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

bool is_lua_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Replaces `word`, optional white space and "(" by `to` and "(".
void replace_call(std::string& s, const std::string& word, const std::string& to) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t at = s.find(word, i);
        if (at == std::string::npos) break;
        std::size_t j = at + word.size();
        while (j < s.size() && is_lua_space(s[j])) ++j;
        if (j < s.size() && s[j] == '(') {
            out.append(s, i, at - i);
            out += to;
            out += '(';
            i = j + 1;
        } else {
            // No parenthesis follows, so the name is a different or longer one: the pass for
            // "texture" leaves "textureSize(" as it is. One character is copied and the search
            // goes on right behind it.
            out.append(s, i, at + 1 - i);
            i = at + 1;
        }
    }
    out.append(s, i, std::string::npos);
    s = std::move(out);
}

// "gl_TexCoord", any byte, "0", any byte: the indexed form gl_TexCoord[0].
void replace_tex_coord(std::string& s) {
    const std::string word = "gl_TexCoord";
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t at = s.find(word, i);
        if (at == std::string::npos) break;
        std::size_t j = at + word.size();
        // The match covers three characters after the word, so the text must reach at least that
        // far. "gl_TexCoord[0].xy" keeps its ".xy".
        if (j + 2 < s.size() && s[j + 1] == '0') {
            out.append(s, i, at - i);
            out += ps::tex_coord_name;
            i = j + 3;
        } else {
            out.append(s, i, at + 1 - i);
            i = at + 1;
        }
    }
    out.append(s, i, std::string::npos);
    s = std::move(out);
}

std::string without(const std::string& s, const char* chars) {
    std::string out;
    for (char c : s) {
        // strchr also finds the terminating zero of `chars`, so NUL bytes are dropped from the
        // text as well.
        if (!std::strchr(chars, c)) out += c;
    }
    return out;
}

int count(const std::string& s, char c) {
    int n = 0;
    for (char x : s) n += x == c;
    return n;
}

// The first run of ASCII letters that stands alone between "(" and ")".
std::optional<std::string> switch_variable(const std::string& line) {
    // Each opening parenthesis is tried in turn: "switch((mode))" gives "mode", while
    // "switch(a.b)" and "switch(mode2)" give nothing.
    for (std::size_t open = line.find('('); open != std::string::npos; open = line.find('(', open + 1)) {
        std::size_t j = open + 1;
        while (j < line.size() && std::isalpha(static_cast<unsigned char>(line[j])) && static_cast<unsigned char>(line[j]) < 128) ++j;
        if (j > open + 1 && j < line.size() && line[j] == ')') return line.substr(open + 1, j - open - 1);
    }
    return std::nullopt;
}

// A line that holds only a "break" statement.
bool is_break_line(const std::string& line) {
    const std::string compact = without(line, " \t");
    return compact == "break;";
}

struct Initialiser {
    std::string declaration;
    std::string value;
};

// The variable a declaration names: its text after the first blank that follows its first word.
std::string declared_name(const std::string& declaration) {
    std::size_t i = 0;
    while (i < declaration.size() && declaration[i] == ' ') ++i;
    std::size_t blank = declaration.find(' ', i);
    // "float speed " gives "speed " with its trailing blank, which does no harm in the assignment
    // built from it. A declaration of a single word gives an empty name.
    return blank == std::string::npos ? std::string() : declaration.substr(blank + 1);
}

std::string wrap(const std::string& body) {
    std::string w;
    // These globals stand ahead of the body because the renamed built-ins inside it refer to them.
    // The entry function follows the body because it calls _old_wrapped_main.
    w += "vec4 _new_wrap_pixel_color;\n";
    w += "vec4 _new_wrap_original_pixel_color;\n";
    w += "vec2 _new_wrap_pixel_coord;\n";
    w += body;
    w += "\n";
    w += entry_signature;
    w += "\n";
    w += "    _new_wrap_original_pixel_color = color;\n";
    w += "    _new_wrap_pixel_coord = screen_coords;\n";
    // Flips y for the legacy code: on a screen 600 high, 100 becomes 500.
    w += "    _new_wrap_pixel_coord.y = ";
    w += ps::screen_size_name;
    w += ".y - _new_wrap_pixel_coord.y;\n";
    // translate defines INITVARS when it has collected initial values. The call comes before the
    // old main, which may read those variables.
    w += "#ifdef INITVARS\n";
    w += "    _new_wrap_init_glob_vars();\n";
    w += "#endif\n";
    w += "    _old_wrapped_main();\n";
    w += "#ifdef TEXT\n";
    w += "    return _new_wrap_pixel_color * ";
    w += ps::sample_name;
    w += "(tex, ";
    w += ps::tex_coord_name;
    w += ".xy);\n";
    w += "#else\n";
    w += "    return _new_wrap_pixel_color;\n";
    w += "#endif\n";
    w += "}\n";
    return w;
}

}  // namespace

Translation translate(const std::string& legacy_code, const std::string& filename) {
    std::string code = legacy_code;
    replace_all(code, "void main", "void _old_wrapped_main");
    replace_all(code, "gl_FragCoord", "_new_wrap_pixel_coord");
    replace_all(code, "gl_FragColor", "_new_wrap_pixel_color");
    replace_tex_coord(code);
    replace_call(code, "texture2D", ps::sample_name);
    replace_call(code, "texture", ps::sample_name);
    replace_all(code, "gl_Color", "_new_wrap_original_pixel_color");
    code = wrap(code);

    std::string new_code;
    std::vector<Initialiser> initialisers;
    std::optional<std::string> output_name;
    // The net count of open braces up to and including the current line.
    int depth = 0;
    // The switch being rewritten. It waits until the line with its opening brace, and `depth` is
    // then the brace count inside its body. A missing variable becomes an error once a case line
    // needs it.
    struct Switch {
        std::optional<std::string> variable;
        bool waiting = true;
        bool first_case = true;
        int depth = 0;
    };
    std::optional<Switch> sw;

    std::size_t start = 0;
    while (start < code.size()) {
        std::size_t end = code.find('\n', start);
        if (end == std::string::npos) end = code.size();
        std::string line = code.substr(start, end - start);
        start = end + 1;

        line = without(line, "\r");
        // The comment is cut before braces are counted, so a brace inside it cannot shift the
        // depth.
        if (std::size_t c = line.find("//"); c != std::string::npos) line.resize(c);
        // Counted on the legacy text, before a case line gains braces of its own below.
        depth += count(line, '{') - count(line, '}');

        const std::string spaceless = without(line, " ");
        if (spaceless.find("switch(") != std::string::npos) sw = Switch{switch_variable(line)};

        // The header and opening brace of the switch are dropped. Its closing brace stays and
        // closes the last branch of the if chain, which keeps the braces balanced.
        if (sw && sw->waiting) {
            if (line.find('{') != std::string::npos) {
                sw->waiting = false;
                sw->depth = depth;
            }
            line.clear();
        } else if (sw) {
            if (line.find("case") != std::string::npos) {
                if (!sw->variable) {
                    throw Error("Cannot translate shader '" + filename + "': a switch needs a plain variable in parentheses");
                }
                // With the variable mode, a first "case 1:" becomes "if(mode == 1) {" and a later
                // "case 2:" becomes "} else if(mode == 2) {", which also closes the branch before
                // it.
                const std::string with = (sw->first_case ? "if(" : "} else if(") + *sw->variable + " ==";
                sw->first_case = false;
                replace_all(line, "case", with);
                replace_all(line, ":", ") {");
            } else if (line.find("default") != std::string::npos) {
                replace_all(line, "default:", "} else {");
            }
            // A branch of an if chain cannot "break" (the compiler refuses it) and needs no
            // break, so a case's own break line goes; breaks of loops inside a case stay.
            if (depth == sw->depth && is_break_line(line)) line.clear();
            // The line that closes the body takes the depth one below it, and lines after that are
            // no longer searched for cases.
            if (depth <= sw->depth - 1) sw.reset();
        }

        if (depth == 0 && line.find('=') != std::string::npos) {
            std::string rebuilt;
            std::size_t p = 0;
            // The last piece may lack a semicolon; it then runs to the end of the line, p moves
            // past the size and the loop stops.
            while (p <= line.size()) {
                std::size_t semi = line.find(';', p);
                if (semi == std::string::npos) semi = line.size();
                std::string piece = line.substr(p, semi - p);
                p = semi + 1;
                const std::string compact = without(piece, " \t");
                if (compact.empty()) continue;
                if (compact.find("layout(") != std::string::npos) {
                    // Without blanks, "layout(location = 0) out vec4 result" yields "result", the
                    // text after the first 4. The layout piece itself is left out of the new line.
                    if (compact.find("location=0)outvec4") != std::string::npos) output_name = compact.substr(compact.find('4') + 1);
                    continue;
                }
                const std::size_t eq = piece.find('=');
                // A constant cannot be assigned later inside a function, so it keeps its value
                // here.
                if (eq == std::string::npos || piece.substr(0, eq).find("const ") != std::string::npos) {
                    rebuilt += piece + ";";
                    continue;
                }
                // "float speed = 2.0" leaves "float speed ;" here and later becomes "speed = 2.0;"
                // in the initialising function.
                rebuilt += piece.substr(0, eq) + ";";
                initialisers.push_back({piece.substr(0, eq), piece.substr(eq + 1)});
            }
            line = std::move(rebuilt);
        }

        // GLSL accepts #version only ahead of other code, and wrap has already put declarations
        // before it.
        if (without(line, " ").rfind("#version", 0) == 0) continue;
        new_code += line;
        new_code += '\n';
    }

    if (!initialisers.empty()) {
        std::string block = "#define INITVARS\n\nvoid _new_wrap_init_glob_vars() {\n";
        // The source order is kept, so a value may use a variable that was initialised before it.
        for (const auto& init : initialisers) block += "    " + declared_name(init.declaration) + "=" + init.value + ";\n";
        block += "}\n";
        // The block goes between the body and the entry function: the globals it assigns are
        // declared by then, and the #ifdef and the call that need it come after. The last match is
        // taken, since wrap puts its entry function at the end.
        std::size_t at = new_code.rfind(entry_signature);
        if (at == std::string::npos) at = new_code.size();
        new_code.insert(at, block);
    }
    // The legacy code writes to its own output name, whose declaration was removed above. Renaming
    // the wrapper's variable, declaration included, makes both the same variable again.
    if (output_name) replace_all(new_code, "_new_wrap_pixel_color", *output_name);

    return {std::move(code), std::move(new_code), filename};
}

std::optional<CompiledShader> compile(const std::string& new_code, const std::string& declarations,
                                      const std::string& filename) {
    try {
        CompiledShader out;
        out.shader = ps::Program::create(new_code);

        std::string instanced = new_code;
        // The search text must match the line that wrap writes. If the two drift apart, nothing is
        // replaced and this variant keeps using the plain colour.
        replace_all(instanced, "_new_wrap_original_pixel_color = color;", "_new_wrap_original_pixel_color = instance_color_out;");
        instanced = "in vec4 instance_color_out;\n" + instanced;
        out.instance_shader = ps::Program::create(instanced, instance_vertex_code);

        std::size_t p = 0;
        while (p <= declarations.size()) {
            std::size_t semi = declarations.find(';', p);
            if (semi == std::string::npos) semi = declarations.size();
            const std::string piece = declarations.substr(p, semi - p);
            p = semi + 1;
            // Pieces are cut at semicolons, so a newline or other text may stand before the
            // keyword. "uniform float time" gives the type "float" and the name "time".
            const std::size_t u = piece.find("uniform");
            if (u == std::string::npos) continue;
            const std::size_t from = u + 8;  // one blank after the keyword is skipped
            if (from > piece.size()) throw Error("unreadable uniform declaration '" + piece + "'");
            const std::string rest = piece.substr(from);
            const std::size_t blank = rest.find(' ');
            if (blank == std::string::npos) throw Error("unreadable uniform declaration '" + piece + "'");
            const std::string type = rest.substr(0, blank);
            std::size_t n = blank + 1;
            while (n < rest.size() && is_lua_space(rest[n])) ++n;
            const std::string name = rest.substr(n);
            if (out.shader->has_uniform(name)) out.uniforms[name] = type;
        }

        out.text_shader = ps::Program::create("#define TEXT\n" + new_code);
        return out;
    } catch (const std::exception& e) {
        // The errors thrown above for unreadable declarations end here too, so one of them
        // discards the programs already built.
        logger()("Failed compiling shader: '" + filename + "':\n" + e.what());
        return std::nullopt;
    }
}

}  // namespace qv::compat::game21::shader_compat

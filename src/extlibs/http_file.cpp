// File answers of the HTTP server: content type, byte ranges and chunked bodies read one piece
// at a time.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "extlibs/http.hpp"
#include "platform/filesystem.hpp"

namespace qv::extlibs::http {

namespace {

// Decides both how a file is sent and how it is cut: up to this many bytes go out whole with a
// content-length, more go out in chunks of this size. The ready-made size line "400" in
// `HTTP::file` is this number in hex, so the two must change together.
constexpr std::size_t piece_size = 1024;
// Pieces are read in bulk, this many bytes (a whole number of pieces) a system call.
constexpr std::size_t read_ahead = 128 * piece_size;

// Keys are lower-case extensions without the dot, so a lookup has to lower the case first. The
// table is built on the first call and lives until the program ends, which lets `mime_type` return
// references into it.
const std::unordered_map<std::string, std::string>& mimes() {
    static const std::unordered_map<std::string, std::string> table = {
        {"3gp", "video/3gpp"}, {"a", "application/octet-stream"}, {"ai", "application/postscript"},
        {"aif", "audio/x-aiff"}, {"aiff", "audio/x-aiff"}, {"asc", "application/pgp-signature"},
        {"asf", "video/x-ms-asf"}, {"asm", "text/x-asm"}, {"asx", "video/x-ms-asf"},
        {"atom", "application/atom+xml"}, {"au", "audio/basic"}, {"avi", "video/x-msvideo"},
        {"bat", "application/x-msdownload"}, {"bin", "application/octet-stream"}, {"bmp", "image/bmp"},
        {"bz2", "application/x-bzip2"}, {"c", "text/x-c"}, {"cab", "application/vnd.ms-cab-compressed"},
        {"cc", "text/x-c"}, {"chm", "application/vnd.ms-htmlhelp"}, {"class", "application/octet-stream"},
        {"com", "application/x-msdownload"}, {"conf", "text/plain"}, {"cpp", "text/x-c"},
        {"crt", "application/x-x509-ca-cert"}, {"css", "text/css"}, {"csv", "text/csv"}, {"cxx", "text/x-c"},
        {"deb", "application/x-debian-package"}, {"der", "application/x-x509-ca-cert"}, {"diff", "text/x-diff"},
        {"djv", "image/vnd.djvu"}, {"djvu", "image/vnd.djvu"}, {"dll", "application/x-msdownload"},
        {"dmg", "application/octet-stream"}, {"doc", "application/msword"}, {"dot", "application/msword"},
        {"dtd", "application/xml-dtd"}, {"dvi", "application/x-dvi"}, {"ear", "application/java-archive"},
        {"eml", "message/rfc822"}, {"eps", "application/postscript"}, {"exe", "application/x-msdownload"},
        {"f", "text/x-fortran"}, {"f77", "text/x-fortran"}, {"f90", "text/x-fortran"}, {"flv", "video/x-flv"},
        {"for", "text/x-fortran"}, {"gem", "application/octet-stream"}, {"gemspec", "text/x-script.ruby"},
        {"gif", "image/gif"}, {"gz", "application/x-gzip"}, {"h", "text/x-c"}, {"hh", "text/x-c"},
        {"htm", "text/html"}, {"html", "text/html"}, {"ico", "image/vnd.microsoft.icon"}, {"ics", "text/calendar"},
        {"ifb", "text/calendar"}, {"iso", "application/octet-stream"}, {"jar", "application/java-archive"},
        {"java", "text/x-java-source"}, {"jnlp", "application/x-java-jnlp-file"}, {"jpeg", "image/jpeg"},
        {"jpg", "image/jpeg"}, {"js", "application/javascript"}, {"json", "application/json"},
        {"less", "text/css"}, {"log", "text/plain"}, {"lua", "text/x-lua"}, {"luac", "application/x-lua-bytecode"},
        {"m3u", "audio/x-mpegurl"}, {"m4v", "video/mp4"}, {"man", "text/troff"}, {"manifest", "text/cache-manifest"},
        {"markdown", "text/markdown"}, {"mathml", "application/mathml+xml"}, {"mbox", "application/mbox"},
        {"mdoc", "text/troff"}, {"md", "text/markdown"}, {"me", "text/troff"}, {"mid", "audio/midi"},
        {"midi", "audio/midi"}, {"mime", "message/rfc822"}, {"mml", "application/mathml+xml"}, {"mng", "video/x-mng"},
        {"mov", "video/quicktime"}, {"mp3", "audio/mpeg"}, {"mp4", "video/mp4"}, {"mp4v", "video/mp4"},
        {"mpeg", "video/mpeg"}, {"mpg", "video/mpeg"}, {"ms", "text/troff"}, {"msi", "application/x-msdownload"},
        {"odp", "application/vnd.oasis.opendocument.presentation"},
        {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {"odt", "application/vnd.oasis.opendocument.text"}, {"ogg", "application/ogg"}, {"p", "text/x-pascal"},
        {"pas", "text/x-pascal"}, {"pbm", "image/x-portable-bitmap"}, {"pdf", "application/pdf"},
        {"pem", "application/x-x509-ca-cert"}, {"pgm", "image/x-portable-graymap"}, {"pgp", "application/pgp-encrypted"},
        {"pkg", "application/octet-stream"}, {"pl", "text/x-script.perl"}, {"pm", "text/x-script.perl-module"},
        {"png", "image/png"}, {"pnm", "image/x-portable-anymap"}, {"ppm", "image/x-portable-pixmap"},
        {"pps", "application/vnd.ms-powerpoint"}, {"ppt", "application/vnd.ms-powerpoint"},
        {"ps", "application/postscript"}, {"psd", "image/vnd.adobe.photoshop"}, {"py", "text/x-script.python"},
        {"qt", "video/quicktime"}, {"ra", "audio/x-pn-realaudio"}, {"rake", "text/x-script.ruby"},
        {"ram", "audio/x-pn-realaudio"}, {"rar", "application/x-rar-compressed"}, {"rb", "text/x-script.ruby"},
        {"rdf", "application/rdf+xml"}, {"roff", "text/troff"}, {"rpm", "application/x-redhat-package-manager"},
        {"rss", "application/rss+xml"}, {"rtf", "application/rtf"}, {"ru", "text/x-script.ruby"},
        {"s", "text/x-asm"}, {"sgm", "text/sgml"}, {"sgml", "text/sgml"}, {"sh", "application/x-sh"},
        {"sig", "application/pgp-signature"}, {"snd", "audio/basic"}, {"so", "application/octet-stream"},
        {"svg", "image/svg+xml"}, {"svgz", "image/svg+xml"}, {"swf", "application/x-shockwave-flash"},
        {"t", "text/troff"}, {"tar", "application/x-tar"}, {"tbz", "application/x-bzip-compressed-tar"},
        {"tci", "application/x-topcloud"}, {"tcl", "application/x-tcl"}, {"tex", "application/x-tex"},
        {"texi", "application/x-texinfo"}, {"texinfo", "application/x-texinfo"}, {"text", "text/plain"},
        {"tif", "image/tiff"}, {"tiff", "image/tiff"}, {"torrent", "application/x-bittorrent"}, {"tr", "text/troff"},
        {"ttf", "application/x-font-ttf"}, {"txt", "text/plain"}, {"vcf", "text/x-vcard"}, {"vcs", "text/x-vcalendar"},
        {"vrml", "model/vrml"}, {"war", "application/java-archive"}, {"wav", "audio/x-wav"}, {"webm", "video/webm"},
        {"wma", "audio/x-ms-wma"}, {"wmv", "video/x-ms-wmv"}, {"wmx", "video/x-ms-wmx"}, {"wrl", "model/vrml"},
        {"wsdl", "application/wsdl+xml"}, {"xbm", "image/x-xbitmap"}, {"xhtml", "application/xhtml+xml"},
        {"xls", "application/vnd.ms-excel"}, {"xml", "application/xml"}, {"xpm", "image/x-xpixmap"},
        {"xsl", "application/xml"}, {"xslt", "application/xslt+xml"}, {"yaml", "text/yaml"}, {"yml", "text/yaml"},
        {"zip", "application/zip"},
    };
    return table;
}

// Appends a chunk's size line: the length in lower-case hex and CRLF.
void append_size_line(std::string& out, std::size_t n) {
    // Sixteen hex digits of a 64-bit length and the CRLF take 18 bytes, so 24 are enough. The line
    // is built from the end backwards, because the digits come out lowest first.
    char buf[24];
    char* end = buf + sizeof buf;
    char* p = end;
    *--p = '\n';
    *--p = '\r';
    // Runs at least once, so a length of 0 still gives a digit. For 452 it writes 4, c and 1 from
    // right to left, and the line reads "1c4".
    do {
        *--p = "0123456789abcdef"[n & 15];
        n >>= 4;
    } while (n);
    out.append(p, static_cast<std::size_t>(end - p));
}

// <unit>=<first>-<last>...: the two numbers (nothing when empty); nullopt when the value does
// not have this form.
struct RangeValue {
    // Kept exactly as the client wrote it; the caller compares it with "bytes", case included.
    std::string unit;
    // An empty side stays unset rather than 0, since "-500" and "0-500" ask for different bytes.
    std::optional<std::int64_t> first, last;
};
// "bytes=0-499" gives 0 and 499, "bytes=500-" only a first, "bytes=-500" only a last. Whatever
// follows the second number is not looked at, so of a list of ranges the first one counts. Whether
// the numbers fit the file is left to the caller, which knows its size.
std::optional<RangeValue> parse_range(const std::string& v) {
    std::size_t eq = v.find('=');
    if (eq == std::string::npos) return std::nullopt;
    RangeValue r;
    r.unit = v.substr(0, eq);
    std::size_t i = eq + 1;
    // Reads the digits at `i` and leaves `i` behind them, so the calls must follow the order of
    // the text. No digits at all is a success that leaves `out` unset; false means only that the
    // number does not fit 64 bits.
    auto digits = [&](std::optional<std::int64_t>& out) -> bool {
        std::size_t start = i;
        while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
        if (i == start) return true;
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(v.data() + start, v.data() + i, n);
        if (ec != std::errc() || end != v.data() + i) return false;  // too large to be a place in a file
        out = n;
        return true;
    };
    if (!digits(r.first)) return std::nullopt;
    if (i >= v.size() || v[i] != '-') return std::nullopt;
    ++i;
    if (!digits(r.last)) return std::nullopt;
    // A lone "-" names no bytes. This also guarantees the caller that `last` is set whenever
    // `first` is not.
    if (!r.first && !r.last) return std::nullopt;
    return r;
}

}  // namespace

// The result refers to a static string in either case, so it stays valid after `path` is gone.
// Only the text after the last dot counts: "a.tar.gz" is looked up as "gz". A dot in a folder's
// name gives something like "d/file", which is not in the table and falls back.
const std::string& HTTP::mime_type(std::string_view path) {
    static const std::string fallback = "application/octet-stream";
    std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return fallback;
    std::string ext(path.substr(dot + 1));
    // The cast matters for bytes above 127: a negative `char` passed to `tolower` is undefined
    // behaviour.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = mimes().find(ext);
    return it == mimes().end() ? fallback : it->second;
}

// Fills `headers` for the answer right away but leaves reading the file to the returned body,
// which shares ownership of the reader and so keeps it alive after this function returns. The
// range is settled first, since the length and the framing both follow from it.
BodyAnswer HTTP::file(const std::string& path, Headers& headers, const RequestHeaders& request_headers) {
    // Opened first: a file that is not there leaves the answer's headers as they were.
    auto reader = std::make_shared<platform::fs::Reader>(path);
    headers["content-type"] = mime_type(path);
    headers["accept-ranges"] = "bytes";
    // Taken once: the range check, the lengths in the headers and the bodies all rest on this
    // value, so a file that shrinks afterwards makes its body throw.
    const std::int64_t size = reader->size();
    // Both ends are inclusive, so an empty file has `last` at -1.
    std::int64_t first = 0, last = size - 1;
    std::string status = "200";
    if (auto range = request_headers.find("range"); range != request_headers.end()) {
        auto wanted = parse_range(range->second);
        bool valid = false;
        if (wanted) {
            if (!wanted->first) {
                // With only a last number the client wants that many bytes from the end:
                // "bytes=-500" of a 2000 byte file gives 1500 to 1999. Zero bytes puts `first` at
                // the size, behind `last`, and is refused below.
                first = size - *wanted->last;
                last = size - 1;
            } else {
                first = *wanted->first;
                last = wanted->last ? *wanted->last : size - 1;
            }
            // After this a range holds at least one byte and lies inside the file. An empty file
            // can satisfy no range, because `last` would have to be below 0.
            valid = wanted->unit == "bytes" && first <= last && first >= 0 && last >= 0 && last < size;
        }
        if (!valid) {
            // The refusal does not read the file, so the reader is closed here rather than by a
            // body.
            reader->close();
            std::string text = "invalid range: '" + range->second + "'";
            headers["content-type"] = "text/plain";
            headers["content-length"] = std::to_string(text.size());
            // The text is captured by copy, since the body is called after this function has
            // returned.
            return {[text](std::string& out, std::size_t) {
                        out += text;
                        return false;
                    },
                    "400"};
        }
        // Both places are inclusive and the full size follows: the last 500 bytes of 2000 read
        // "bytes 1500-1999/2000".
        headers["content-range"] = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
        status = "206";
    }
    // One is added because both ends belong to the range: 1500 to 1999 is 500 bytes.
    const std::uint64_t count = size > 0 ? static_cast<std::uint64_t>(last - first + 1) : 0;
    // The bodies below read onwards from the current position and never seek, so the start of the
    // range has to be set here.
    if (count > 0) reader->seek(first);
    // Exactly 1024 bytes still take this branch; chunking begins at 1025.
    if (count <= piece_size) {
        headers["content-length"] = std::to_string(count);
        // Gives everything in a single call whatever the budget, and closes the reader, so it can
        // run only once.
        return {[reader, count](std::string& out, std::size_t) {
                    std::string bytes = count ? reader->read(count) : std::string();
                    reader->close();
                    // The content-length is already promised, so a short read has to fail instead
                    // of sending fewer bytes. The reader is closed before the check and thus on
                    // both ways out.
                    if (bytes.size() != count) throw platform::fs::Error("Could not read file: it ended early");
                    out += bytes;
                    return false;
                },
                status};
    }
    headers["transfer-encoding"] = "chunked";
    // Whole pieces are read straight into their places between the size lines.
    struct Chunks {
        std::shared_ptr<platform::fs::Reader> reader;
        // File bytes not yet framed; size lines and CRLFs are not counted.
        std::uint64_t left;
    };
    // Held by pointer because `std::function` may copy its target: each copy then continues from
    // the same `left` and the same reader position.
    auto state = std::make_shared<Chunks>(Chunks{reader, count});
    std::optional<FileChunks> span;
    // The span names the same bytes that `body` would give. Without a native handle it stays
    // empty, and `body` is the one way to get the answer out.
    if (reader->native_handle() >= 0) span = FileChunks{reader, first, count};
    // Each round frames up to 128 whole pieces with one read, or the short last piece. The budget
    // is compared between rounds, so a call can pass it by up to one round. With 2500 bytes left,
    // the first round frames two pieces (2048 bytes) and the second the remaining 452.
    return {[state](std::string& out, std::size_t budget) {
                Chunks& s = *state;
                static constexpr std::string_view head = "400\r\n", tail = "\r\n";
                // 5 + 1024 + 2 = 1031 bytes from the start of one framed piece to the next.
                constexpr std::size_t stride = head.size() + piece_size + tail.size();
                // `out` may already hold bytes of the caller; the budget covers just what this
                // call adds.
                std::size_t start = out.size();
                while (s.left > 0 && out.size() - start < budget) {
                    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(s.left, read_ahead));
                    std::size_t whole = n / piece_size;
                    // Fewer than 1024 bytes are left, so this is the last piece and needs a size
                    // line of its own.
                    if (whole == 0) {
                        append_size_line(out, n);
                        std::size_t at = out.size();
                        out.resize(at + n);
                        // The address is taken after the resize, which may have moved the buffer.
                        if (s.reader->read_into(out.data() + at, n) != n)
                            throw platform::fs::Error("Could not read file: it ended early");
                        out.append(tail);
                        s.left -= n;
                        continue;
                    }
                    std::size_t at = out.size();
                    // Makes room for the pieces and their framing together, so that the read needs
                    // no second buffer.
                    out.resize(at + whole * stride);
                    char* p = out.data() + at;
                    // Starts behind the first size line and passes the stride, leaving 7 bytes
                    // between pieces: the CRLF of one and the size line of the next.
                    if (s.reader->read_spread(p + head.size(), whole * piece_size, piece_size, stride) != whole * piece_size)
                        throw platform::fs::Error("Could not read file: it ended early");
                    // Writes the framing around each piece, `p` standing at the start of its size
                    // line.
                    for (std::size_t k = 0; k < whole; ++k, p += stride) {
                        std::memcpy(p, head.data(), head.size());
                        std::memcpy(p + head.size() + piece_size, tail.data(), tail.size());
                    }
                    s.left -= whole * piece_size;
                }
                // When the last byte fits this call, the code goes on to the end mark at once, so
                // no extra call is needed for it.
                if (s.left > 0) return true;
                s.reader->close();
                // A chunk of length 0 and an empty line end a chunked body; without them the
                // client would keep waiting for more.
                out.append("0\r\n\r\n", 5);
                return false;
            },
            status, std::move(span)};
}

}  // namespace qv::extlibs::http

#pragma once
// The Open Packaging Conventions layer of a package: content types,
// relationship parts and part-name arithmetic.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::engine::xlsx {

struct Relationship {
    std::string id;
    std::string type;
    std::string target;      // as written
    bool external = false;   // TargetMode="External"
    std::string part;        // target resolved to a part name (internal targets)
};

struct Relationships {
    std::vector<Relationship> items;
    std::string rootTag;     // the source's start tag of <Relationships ...> (kept on rewrite)

    // The first relationship whose type ends with "/" + suffix (works for transitional and strict).
    const Relationship* findByType(std::string_view suffix) const;
    const Relationship* findById(std::string_view id) const;
    // An id not used yet ("rId7").
    std::string freshId() const;
    std::string toXml() const;
};

// Parses a relationship part; `sourcePart` is the part the relationships belong
// to ("" for the package), used to resolve relative targets.
Relationships parseRelationships(std::string_view xml, const std::string& sourcePart, const std::string& file,
                                 const std::string& relsPart);

// "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels"; "" -> "_rels/.rels".
std::string relsPartFor(const std::string& part);
// Resolves a relationship target against the folder of sourcePart ("/x" is absolute).
std::string resolveTarget(const std::string& sourcePart, std::string_view target);
// The target sourcePart would write to refer to part (relative when in the same subtree).
std::string relativeTarget(const std::string& sourcePart, const std::string& part);

struct ContentTypes {
    struct Default { std::string extension, type; };
    struct Override { std::string part, type; };  // part without the leading "/"
    std::vector<Default> defaults;
    std::vector<Override> overrides;
    std::string rootTag;

    // The content type of a part: its override, else its extension's default.
    std::string typeOf(const std::string& part) const;
    void setOverride(const std::string& part, const std::string& type);
    void setDefault(const std::string& extension, const std::string& type);
    void removeOverride(const std::string& part);
    std::string toXml() const;
};

ContentTypes parseContentTypes(std::string_view xml, const std::string& file);

// Content types and relationship types the codec writes.
namespace ct {
inline constexpr const char* kWorkbook = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
inline constexpr const char* kWorkbookMacro = "application/vnd.ms-excel.sheet.macroEnabled.main+xml";
inline constexpr const char* kTemplate = "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml";
inline constexpr const char* kTemplateMacro = "application/vnd.ms-excel.template.macroEnabled.main+xml";
inline constexpr const char* kWorksheet = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
inline constexpr const char* kStyles = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
inline constexpr const char* kSharedStrings = "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
inline constexpr const char* kRelationships = "application/vnd.openxmlformats-package.relationships+xml";
inline constexpr const char* kCoreProps = "application/vnd.openxmlformats-package.core-properties+xml";
inline constexpr const char* kAppProps = "application/vnd.openxmlformats-officedocument.extended-properties+xml";
}  // namespace ct

// Namespaces and relationship type prefixes of the two OOXML conformance classes.
struct Dialect {
    bool strict = false;
    std::string mainNs() const;
    std::string relNs() const;       // namespace of r:id attributes
    std::string relType(std::string_view name) const;  // ".../relationships/" + name
};

}  // namespace korvane::engine::xlsx

#include "engine/edit/book_label.h"
#include "engine/edit/cross_book.h"
#include "engine/edit/formula_pass.h"
#include "engine/edit/structure.h"
#include "engine/model/error.h"
#include "engine/model/text_case.h"

namespace korvane::engine::edit {

namespace {

std::vector<std::string> tabOrder(const Workbook& book) {
    std::vector<std::string> names;
    for (size_t i = 0; i < book.sheetCount(); ++i) names.push_back(book.sheet(i).name());
    return names;
}

}  // namespace

void deleteSheet(Workbook& book, size_t index) {
    if (index >= book.sheetCount())
        throw Error(ErrorKind::InvalidArgument, "要删除的工作表不存在（第 " + std::to_string(index + 1) + " 个）：" +
                                                    bookLabel(book));
    Sheet& doomed = book.sheet(index);
    auto visible = [&](size_t i) { return book.sheet(i).visibility() == Visibility::Visible; };
    bool otherVisible = false;
    for (size_t i = 0; i < book.sheetCount(); ++i) otherVisible |= i != index && visible(i);
    if (!otherVisible)
        throw Error(ErrorKind::Refused, "不能删除工作表“" + doomed.name() + "”：工作簿中至少要有一张可见的工作表（" +
                                            bookLabel(book) + "）");
    book.applyDeferredEdits();

    // References to a copy from another workbook from the other copies of that workbook
    // go back to the source file rather than to #REF!.
    linkReferencesToDeletedCopy(book, doomed);
    const std::string name = doomed.name();
    formula::ReferenceRewriter rw;
    rw.mappingSheets(
        [name](const std::string& s) -> std::optional<std::string> {
            if (equalsIgnoreCase(s, name)) return std::nullopt;
            return s;
        },
        tabOrder(book));
    rewriteOtherSheets(book, &doomed, rw, name);

    std::erase_if(book.names, [&](const DefinedName& n) { return n.localSheet == int32_t(index); });
    rewriteNames(book, rw);
    for (DefinedName& n : book.names)
        if (n.localSheet > int32_t(index)) --n.localSheet;

    // The active sheet moves to the next visible sheet on its right, else on its left.
    size_t active = book.activeSheet();
    if (active == index) {
        size_t next = index;
        for (size_t i = index + 1; i < book.sheetCount() && next == index; ++i)
            if (visible(i)) next = i;
        for (size_t i = index; i-- > 0 && next == index;)
            if (visible(i)) next = i;
        active = next;
    }
    if (active > index) --active;
    size_t firstTab = book.firstVisibleTab;
    if (firstTab > index) --firstTab;

    std::unique_ptr<Sheet> removed = book.removeSheet(index);
    if (book.codecData) book.codecData->sheetRemoved(book, *removed);
    book.setActiveSheet(active);
    book.firstVisibleTab = std::min(firstTab, book.sheetCount() - 1);
    book.structureChanged = true;
    book.results.pending = true;
    book.results.sheetsChanged = true;
    book.results.contentChanged = true;
}

void renameSheet(Workbook& book, size_t index, const std::string& newName) {
    Sheet& s = book.sheet(index);
    if (s.name() == newName) return;
    book.applyDeferredEdits();
    const std::string old = s.name();
    formula::ReferenceRewriter rw;
    rw.mappingSheets([old, newName](const std::string& n) -> std::optional<std::string> {
        if (equalsIgnoreCase(n, old)) return newName;
        return n;
    });
    rewriteOtherSheets(book, nullptr, rw, old);
    rewriteNames(book, rw);
    s.setName(newName);
    // What CELL, INFO or INDIRECT give may change with the name.
    book.results.pending = true;
}

}  // namespace korvane::engine::edit

#pragma once
// What the memo and the rich edit share, checked the same way for both: the line limit.

#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace textviewtest {

inline QStringList LinesOf(const QTextDocument& doc) {
    QStringList lines;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) lines << b.text();
    return lines;
}

// Both controls share the line limit; each case fills five lines, puts the caret on a line and
// then adds two more.
template <class Edit> void CheckLineLimit(Edit& edit) {
    struct Case {
        int caretLine;
        QStringList want;
        int caretAt; // -1: at the end
    };
    const Case cases[] = {
        {0, {"l0", "l1", "l2", "l3", "l4"}, 0},
        {4, {"l2", "l3", "l4", "l5", "l6"}, -1},
        {2, {"l0", "l1", "l2", "l3", "l4"}, 0},
        {3, {"l2", "l3", "l4", "l5", "l6"}, -1},
    };
    for (const Case& c : cases) {
        edit.SetMaxLines(0);
        edit.clear();
        for (int i = 0; i < 5; ++i) edit.AddLine("l" + QString::number(i));
        edit.SetMaxLines(5);
        QTextCursor cur(edit.document()->findBlockByNumber(c.caretLine));
        edit.setTextCursor(cur);
        edit.AddLine("l5");
        edit.AddLine("l6");
        EXPECT_EQ(LinesOf(*edit.document()), c.want) << c.caretLine;
        const int end = edit.document()->characterCount() - 1;
        EXPECT_EQ(edit.textCursor().position(), c.caretAt < 0 ? end : c.caretAt) << c.caretLine;
        // Undo steps would keep every dropped line of a long-running log.
        EXPECT_EQ(edit.document()->availableUndoSteps(), 0) << c.caretLine;
    }
    edit.SetMaxLines(5);
    edit.SetMaxLines(2);
    EXPECT_EQ(edit.MaxLines(), 5);
    edit.SetMaxLines(0);
    edit.AddLine("more");
    EXPECT_EQ(edit.LineCount(), 6);
}

} // namespace textviewtest

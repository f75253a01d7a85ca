/*
 * Turns the text of window descriptions into one flat list of controls, and stores and reloads
 * that list as compact binary data. parseForm lexes the files into lines, builds one subtree per
 * top-level block, and joins the subtrees under the single Window once the last file is read, so a
 * block may come before the one that holds its container. Controls refer to their parent by list
 * index, and a parent stands before its children; loadCompiledForm refuses data that breaks this.
 * Problems are gathered as messages in FormDesc::errors instead of thrown, so a result can hold
 * both controls and errors.
 */
#include "forms/formdesc.h"

#include "forms/vclcolors.h"

#include <QRegularExpression>

namespace pv {

namespace {

struct KindInfo {
    const char *name;
    const char *className;
};

// Indexed by int(ControlKind), so the entries must stand in the order of the enumeration; kindName
// and kindFromName convert by position in this table.
constexpr KindInfo kKinds[] = {
#define PV_FORM_KIND_INFO(kind, cls) {#kind, #cls},
    PV_FORM_KINDS(PV_FORM_KIND_INFO)
#undef PV_FORM_KIND_INFO
};

struct Token {
    enum Type { Bare, Str, Sep, List } type = Bare;
    QString text;
    QStringList list;
};

struct Line {
    int indent = 0;
    int number = 0;
    QList<Token> tokens;
};

// Splits one file into logical lines of tokens: comments and blank lines go,
// a [list] may continue over the following physical lines.
class Lexer {
public:
    Lexer(const FormSourceFile &file, QStringList &errors)
        : m_path(file.path), m_errors(errors)
    {
        m_lines = file.text.split(QLatin1Char('\n'));
        for (QString &l : m_lines)
            if (l.endsWith(QLatin1Char('\r')))
                l.chop(1);
    }

    // Gives the next line that has tokens, or false at the end of the file. A line that fails is
    // reported and passed over, so one call can add several errors before it returns.
    bool next(Line &out)
    {
        while (m_li < m_lines.size()) {
            const QString &s = m_lines[m_li];
            int indent = 0;
            while (indent < s.size() && (s[indent] == QLatin1Char(' ') || s[indent] == QLatin1Char('\t'))) {
                // A tab has no agreed width, so its line cannot be placed in the tree; the break
                // leaves indent on the tab, which the check after the loop uses to drop the line.
                if (s[indent] == QLatin1Char('\t')) {
                    error(m_li + 1, QStringLiteral("indent with spaces, not tabs"));
                    break;
                }
                ++indent;
            }
            if (indent < s.size() && s[indent] == QLatin1Char('\t')) {
                ++m_li;
                continue;
            }
            if (indent >= s.size() || s[indent] == QLatin1Char('#')) {
                ++m_li;
                continue;
            }
            out = Line();
            out.indent = indent;
            out.number = m_li + 1;
            m_pos = indent;
            const bool ok = tokens(out.tokens);
            // Steps on only after tokens has run, because a list may have moved m_li to a later
            // line; out.number keeps the line where the statement began.
            ++m_li;
            if (ok)
                return true;
        }
        return false;
    }

private:
    void error(int line, const QString &msg) { m_errors << QStringLiteral("%1:%2: %3").arg(m_path).arg(line).arg(msg); }

    const QString &cur() const { return m_lines[m_li]; }
    bool eol() const { return m_pos >= cur().size(); }
    QChar peek() const { return cur()[m_pos]; }

    void skipSpaces()
    {
        while (!eol() && peek().isSpace())
            ++m_pos;
    }

    static bool isBareStop(QChar c)
    {
        return c.isSpace() || c == QLatin1Char('"') || c == QLatin1Char('|') || c == QLatin1Char('[')
               || c == QLatin1Char(']');
    }

    bool readString(QString &out)
    {
        const int startLine = m_li + 1;
        ++m_pos; // opening quote
        while (!eol()) {
            const QChar c = peek();
            ++m_pos;
            if (c == QLatin1Char('"'))
                return true;
            if (c == QLatin1Char('\\') && !eol()) {
                const QChar e = peek();
                ++m_pos;
                if (e == QLatin1Char('n'))
                    out += QLatin1Char('\n');
                else if (e == QLatin1Char('"') || e == QLatin1Char('\\'))
                    out += e;
                else {
                    error(startLine, QStringLiteral("unknown escape \\%1 in text").arg(e));
                    return false;
                }
                continue;
            }
            out += c;
        }
        error(startLine, QStringLiteral("text without closing quote"));
        return false;
    }

    // Blanks and commas separate items alike, so [10, 20 "a b"] gives 10, 20 and a b, and doubled
    // commas add no empty item; an empty one needs "". At the end of a line, or at a # where an
    // item could begin, reading goes on at the start of the next line. A list still open on the
    // last line is an error.
    bool readList(QStringList &out)
    {
        const int startLine = m_li + 1;
        ++m_pos; // [
        for (;;) {
            while (!eol() && (peek().isSpace() || peek() == QLatin1Char(',')))
                ++m_pos;
            if (eol() || peek() == QLatin1Char('#')) {
                if (m_li + 1 >= m_lines.size()) {
                    error(startLine, QStringLiteral("list without closing ]"));
                    return false;
                }
                ++m_li;
                m_pos = 0;
                continue;
            }
            const QChar c = peek();
            if (c == QLatin1Char(']')) {
                ++m_pos;
                return true;
            }
            if (c == QLatin1Char('"')) {
                QString s;
                if (!readString(s))
                    return false;
                out << s;
                continue;
            }
            QString bare;
            while (!eol() && !peek().isSpace() && peek() != QLatin1Char(',') && peek() != QLatin1Char(']')
                   && peek() != QLatin1Char('"'))
                bare += cur()[m_pos++];
            out << bare;
        }
    }

    // A # starts a comment only where a token could begin, so a#b stays one bare word. Bare words
    // do not stop at =, which makes items=[a b] two tokens, items= and the list; parseControl
    // joins them again.
    bool tokens(QList<Token> &out)
    {
        const int lineNo = m_li + 1;
        for (;;) {
            skipSpaces();
            if (eol() || peek() == QLatin1Char('#'))
                return true;
            Token t;
            const QChar c = peek();
            if (c == QLatin1Char('"')) {
                t.type = Token::Str;
                if (!readString(t.text))
                    return false;
            } else if (c == QLatin1Char('|')) {
                t.type = Token::Sep;
                ++m_pos;
            } else if (c == QLatin1Char('[')) {
                t.type = Token::List;
                if (!readList(t.list))
                    return false;
            } else if (c == QLatin1Char(']')) {
                error(lineNo, QStringLiteral("] without ["));
                return false;
            } else {
                while (!eol() && !isBareStop(peek()))
                    t.text += cur()[m_pos++];
            }
            out << t;
        }
    }

    QString m_path;
    QStringList &m_errors;
    QStringList m_lines;
    int m_li = 0;
    int m_pos = 0;
};

// Hex goes through toUInt so that the full 32 bits are accepted: 0xFFFFFFFF gives -1 here. Callers
// with a range check it themselves. On failure out has been overwritten with 0.
bool parseInt(const QString &s, int &out)
{
    bool ok = false;
    if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        out = int(s.mid(2).toUInt(&ok, 16));
    else
        out = s.toInt(&ok, 10);
    return ok;
}

// Splits at the first sep, which must have something before it: "120,40" gives 120 and 40. The
// first number may already be changed when the second half fails.
bool parsePair(const QString &s, QChar sep, int &a, int &b)
{
    const int at = s.indexOf(sep);
    return at > 0 && parseInt(s.left(at), a) && parseInt(s.mid(at + 1), b);
}

// Decimal digits only, so "0x10" is a size of width 0 and height 10 here, not a hex number.
bool isSize(const QString &s)
{
    static const QRegularExpression re(QStringLiteral("^\\d+x\\d+$"));
    return re.match(s).hasMatch();
}

bool isIdentifier(const QString &s)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(s).hasMatch();
}

bool hasText(ControlKind k)
{
    switch (k) {
    case ControlKind::Window:
    case ControlKind::Label:
    case ControlKind::Edit:
    case ControlKind::Combo:
    case ControlKind::Check:
    case ControlKind::Radio:
    case ControlKind::Button:
    case ControlKind::Group:
    case ControlKind::Panel:
    case ControlKind::TabSheet:
        return true;
    default:
        return false;
    }
}

// "a Label", "an Edit", for messages.
QString aKind(ControlKind k)
{
    const QString name = QString::fromLatin1(kKinds[int(k)].name);
    return (QStringLiteral("AEIOU").contains(name[0]) ? QStringLiteral("an ") : QStringLiteral("a ")) + name;
}

} // namespace

QString kindName(ControlKind kind) { return QString::fromLatin1(kKinds[int(kind)].name); }

QString kindClassName(ControlKind kind) { return QString::fromLatin1(kKinds[int(kind)].className); }

std::optional<ControlKind> kindFromName(QStringView name)
{
    for (int i = 0; i < int(std::size(kKinds)); ++i)
        if (name == QLatin1StringView(kKinds[i].name))
            return ControlKind(i);
    return std::nullopt;
}

bool kindIsContainer(ControlKind kind)
{
    switch (kind) {
    case ControlKind::Window:
    case ControlKind::Panel:
    case ControlKind::Group:
    case ControlKind::TabSheet:
    case ControlKind::ScrollBox:
    case ControlKind::PageControl:
        return true;
    default:
        return false;
    }
}

// Serves one form: run collects the blocks of the files in m_trees, joins them and moves m_desc
// out, so an instance is used once. The lexers append to m_desc.errors by reference, which keeps
// syntax and placement messages in one list in the order found.
class FormParser {
public:
    FormDesc run(const QList<FormSourceFile> &files)
    {
        for (const FormSourceFile &f : files)
            parseFile(f);
        assemble();
        return std::move(m_desc);
    }

private:
    // Where the "row" lines of a container put their cells.
    struct RowGrid {
        QList<int> cols;
        int rowHeight = 24;
        int originX = 8, originY = 8;
        int nextRow = 0;
    };

    // The controls of one top-level line and everything indented below it;
    // parents are indices into this list until it is attached to the form.
    struct Subtree {
        QList<ControlDesc> controls;
        QString in;
    };

    void error(const QString &file, int line, const QString &msg)
    {
        m_desc.errors << QStringLiteral("%1:%2: %3").arg(file).arg(line).arg(msg);
    }

    // Gives the reason why child cannot stand in parent, or an empty string when it can. Nested
    // lines, row cells and blocks joined by in= go through this one check.
    static QString parentRule(ControlKind parent, ControlKind child)
    {
        if (child == ControlKind::Window)
            return QStringLiteral("a Window cannot stand inside another control");
        if (!kindIsContainer(parent))
            return QStringLiteral("%1 holds no controls").arg(aKind(parent));
        if (parent == ControlKind::PageControl && child != ControlKind::TabSheet)
            return QStringLiteral("a PageControl holds only TabSheets");
        if (child == ControlKind::TabSheet && parent != ControlKind::PageControl)
            return QStringLiteral("a TabSheet stands only in a PageControl");
        return QString();
    }

    // Nesting follows indentation through a stack of open controls. With lines indented 0, 2, 4
    // and 2, the fourth closes the second and third and becomes a child of the first. A control
    // that finds the stack empty starts a new subtree.
    void parseFile(const FormSourceFile &file)
    {
        Lexer lexer(file, m_desc.errors);
        Line line;
        int treeIndex = -1;
        // (indent, index in the current subtree); -1 marks a line that failed,
        // whose indented lines are skipped rather than misplaced.
        QList<std::pair<int, int>> stack;
        QHash<int, RowGrid> grids;

        while (lexer.next(line)) {
            while (!stack.isEmpty() && stack.last().first >= line.indent)
                stack.removeLast();
            // The failed line stays on the stack until a line with the same or less indentation
            // comes, so the controls below it are skipped without messages about their placement.
            if (!stack.isEmpty() && stack.last().second < 0)
                continue;
            const bool isRow = !line.tokens.isEmpty() && line.tokens[0].type == Token::Bare
                               && line.tokens[0].text == QLatin1String("row");
            if (isRow) {
                if (stack.isEmpty()) {
                    error(file.path, line.number, QStringLiteral("row outside any container"));
                    continue;
                }
                // A row line is not pushed on the stack, so it opens no level; the entry on top is
                // the container itself and has a valid index, failed ones having been skipped
                // above.
                const int container = stack.last().second;
                auto g = grids.find(container);
                if (g == grids.end() || g->cols.isEmpty()) {
                    error(file.path, line.number,
                          QStringLiteral("row in %1, which gives no cols=").arg(m_trees[treeIndex].controls[container].name));
                    continue;
                }
                parseRow(file, line, m_trees[treeIndex], container, *g);
                continue;
            }

            ControlDesc c;
            RowGrid grid;
            QString in;
            // A control on its own line passes a grid and in but no span; a row cell does the
            // reverse. applyKey tells the two apart by these pointers.
            if (!parseControl(file, line, line.tokens, 0, int(line.tokens.size()), c, &grid, &in, nullptr)) {
                stack.append({line.indent, -1});
                continue;
            }

            if (stack.isEmpty()) {
                m_trees.append(Subtree());
                treeIndex = int(m_trees.size()) - 1;
                // Grids are keyed by index within the current subtree, so those of the previous
                // one would be taken for the new block's controls.
                grids.clear();
                if (c.kind != ControlKind::Window && in.isEmpty()) {
                    error(file.path, line.number,
                          QStringLiteral("%1 stands at the top of its file: say where with in=").arg(c.name));
                }
                if (c.kind == ControlKind::Window && !in.isEmpty())
                    error(file.path, line.number, QStringLiteral("a Window takes no in="));
                m_trees[treeIndex].in = in;
                c.parent = -1;
            } else {
                if (!in.isEmpty())
                    error(file.path, line.number, QStringLiteral("in= only on a file's top-level controls"));
                const int parent = stack.last().second;
                const QString rule = parentRule(m_trees[treeIndex].controls[parent].kind, c.kind);
                if (!rule.isEmpty()) {
                    error(file.path, line.number, rule);
                    stack.append({line.indent, -1});
                    continue;
                }
                c.parent = parent;
            }
            // Taken after m_trees has stopped growing for this line, since append may move the
            // subtrees. The control goes behind its parent, which is the order the whole form
            // keeps.
            Subtree &tree = m_trees[treeIndex];
            const int index = int(tree.controls.size());
            tree.controls.append(c);
            if (!grid.cols.isEmpty())
                grids.insert(index, grid);
            stack.append({line.indent, index});
        }
    }

    // Lays out one row from the container's grid. With cols=[100 80], rowh=24 and origin=8,8, the
    // second cell of the second row lands at x = 8 + 100 = 108 and y = 8 + 1 * 24 = 32; without a
    // size of its own it becomes 80 - 4 = 76 wide and 24 - 3 = 21 high. Cells are parted by |, and
    // two of these side by side leave a column empty.
    void parseRow(const FormSourceFile &file, const Line &line, Subtree &tree, int container, RowGrid &g)
    {
        // Counted before the cells are read, so a row with a faulty cell still takes its place and
        // the rows after it keep their position.
        const int row = g.nextRow++;
        int col = 0;
        int start = 1;
        const int n = int(line.tokens.size());
        while (start <= n) {
            int end = start;
            while (end < n && line.tokens[end].type != Token::Sep)
                ++end;
            if (end > start) {
                ControlDesc c;
                int span = 1;
                if (col >= g.cols.size()) {
                    error(file.path, line.number,
                          QStringLiteral("row has more cells than %1 has columns").arg(tree.controls[container].name));
                    return;
                }
                if (parseControl(file, line, line.tokens, start, end, c, nullptr, nullptr, &span)) {
                    const QString rule = parentRule(tree.controls[container].kind, c.kind);
                    if (!kindIsContainer(c.kind) && rule.isEmpty()) {
                        int x = g.originX;
                        for (int i = 0; i < col; ++i)
                            x += g.cols[i];
                        int w = 0;
                        // A span past the last column is cut to the columns there are: span=3 in
                        // the second of two columns covers only that one.
                        for (int i = col; i < col + span && i < g.cols.size(); ++i)
                            w += g.cols[i];
                        c.x = x;
                        c.y = g.originY + row * g.rowHeight;
                        // A negative size counts as not given; the 4 and 3 pixels taken off keep
                        // neighbouring cells apart.
                        if (c.width < 0)
                            c.width = w - 4;
                        if (c.height < 0)
                            c.height = g.rowHeight - 3;
                        c.parent = container;
                        tree.controls.append(c);
                    } else {
                        error(file.path, line.number,
                              rule.isEmpty() ? QStringLiteral("%1 cannot stand in a row cell").arg(aKind(c.kind))
                                             : rule);
                    }
                }
                col += span;
            } else {
                ++col; // empty cell
            }
            start = end + 1;
        }
    }

    // Reads "Kind Name ["caption"] attributes..." from tokens [from, to).
    bool parseControl(const FormSourceFile &file, const Line &line, const QList<Token> &t, int from, int to,
                      ControlDesc &c, RowGrid *grid, QString *in, int *span)
    {
        auto fail = [&](const QString &msg) {
            error(file.path, line.number, msg);
            return false;
        };
        // Kind and name have to be there before the rest can be judged, so failures up to the
        // caption return at once; attribute errors further down are collected.
        if (to - from < 2 || t[from].type != Token::Bare || t[from + 1].type != Token::Bare)
            return fail(QStringLiteral("expected: Kind Name [\"caption\"] attributes"));
        const auto kind = kindFromName(t[from].text);
        if (!kind)
            return fail(QStringLiteral("unknown control kind %1").arg(t[from].text));
        c.kind = *kind;
        c.name = t[from + 1].text;
        c.file = file.path;
        c.line = line.number;
        if (!isIdentifier(c.name))
            return fail(QStringLiteral("%1 is no valid control name").arg(c.name));
        // The generated members share their struct with these.
        if (c.name == QLatin1String("setupUi") || c.name == QLatin1String("uiForm") || c.name == QLatin1String("uiForm_"))
            return fail(QStringLiteral("%1 is reserved").arg(c.name));
        int i = from + 2;
        if (i < to && t[i].type == Token::Str) {
            if (!hasText(c.kind))
                return fail(QStringLiteral("%1 has no caption").arg(aKind(c.kind)));
            c.caption = t[i].text;
            c.hasCaption = true;
            ++i;
        }
        // Set before the attributes are read, so an origin= on the group still wins.
        if (c.kind == ControlKind::Group && grid)
            grid->originY = 20; // below the group's caption
        bool ok = true;
        for (; i < to; ++i) {
            if (t[i].type != Token::Bare) {
                ok = fail(t[i].type == Token::Str ? QStringLiteral("unexpected text \"%1\"").arg(t[i].text)
                                                   : QStringLiteral("unexpected list or |"));
                continue;
            }
            const QString &s = t[i].text;
            const int eq = s.indexOf(QLatin1Char('='));
            if (eq < 0) {
                if (!applyWord(c, s, span != nullptr))
                    ok = fail(QStringLiteral("unknown attribute %1 for %2").arg(s, aKind(c.kind)));
                continue;
            }
            const QString key = s.left(eq);
            Token value;
            value.text = s.mid(eq + 1);
            // The lexer ends a bare word at a quote or bracket, so a key with a quoted value
            // arrives as key= and a text token; the two are joined here and the second is
            // consumed. A key= followed by anything else keeps an empty value, which applyKey then
            // judges.
            if (value.text.isEmpty() && i + 1 < to && (t[i + 1].type == Token::Str || t[i + 1].type == Token::List))
                value = t[++i];
            const QString problem = applyKey(c, key, value, grid, in, span);
            if (!problem.isEmpty())
                ok = fail(problem);
        }
        // Checked after the loop because rgb= and items= may come in either order. Giving no
        // colours is allowed; two colours for three series is not.
        if (c.kind == ControlKind::Chart && !c.rgb.isEmpty() && c.rgb.size() != c.items.size())
            ok = fail(QStringLiteral("%1 names %2 series but gives %3 colours").arg(c.name).arg(c.items.size()).arg(c.rgb.size()));
        return ok;
    }

    // Returns false both for an unknown word and for one that does not fit the kind. The && ends
    // early on the wrong kind, and the assignment after it yields true, so a flag is set only when
    // its word is accepted.
    static bool applyWord(ControlDesc &c, const QString &s, bool inRow)
    {
        const ControlKind k = c.kind;
        if (s.startsWith(QLatin1Char('@'))) {
            return !inRow && k != ControlKind::Window && k != ControlKind::TabSheet
                   && parsePair(s.mid(1), QLatin1Char(','), c.x, c.y);
        }
        if (isSize(s))
            return k != ControlKind::TabSheet && parsePair(s, QLatin1Char('x'), c.width, c.height);
        if (s == QLatin1String("hidden"))
            return k != ControlKind::Window && (c.hidden = true);
        if (s == QLatin1String("disabled"))
            return (c.disabled = true);
        if (s == QLatin1String("bold"))
            return (c.bold = true);
        if (s == QLatin1String("centre"))
            return k == ControlKind::Label && (c.centred = true);
        if (s == QLatin1String("list"))
            return k == ControlKind::Combo && (c.dropDownList = true);
        if (s == QLatin1String("checked"))
            return (k == ControlKind::Check || k == ControlKind::Radio) && (c.checked = true);
        if (s == QLatin1String("readonly"))
            return (k == ControlKind::Edit || k == ControlKind::List) && (c.readOnly = true);
        if (s == QLatin1String("maximized"))
            return k == ControlKind::Window && (c.maximized = true);
        if (s == QLatin1String("stretch"))
            return k == ControlKind::Image && (c.stretch = true);
        if (s == QLatin1String("painted"))
            return k == ControlKind::Label && (c.painted = true);
        if (s == QLatin1String("ellipsis"))
            return k == ControlKind::Label && (c.ellipsis = true);
        return false;
    }

    // Stores one key=value and returns an empty string, or returns the message for the error. A
    // bad value may leave the field half set, which does not reach the form, since parseControl
    // then fails and its caller drops the control.
    static QString applyKey(ControlDesc &c, const QString &key, const Token &v, RowGrid *grid, QString *in, int *span)
    {
        const ControlKind k = c.kind;
        const QString bad = QStringLiteral("bad value for %1").arg(key);
        const bool isList = v.type == Token::List;
        auto intValue = [&](int &out) { return !isList && parseInt(v.text, out); };
        auto wrongKind = [&] { return QStringLiteral("%1 takes no %2=").arg(aKind(k), key); };

        if (key == QLatin1String("w") || key == QLatin1String("h")) {
            if (k == ControlKind::TabSheet)
                return wrongKind();
            return intValue(key == QLatin1String("w") ? c.width : c.height) ? QString() : bad;
        }
        if (key == QLatin1String("tag")) {
            // Remembered so that isFixedCaption leaves the control alone: tag=0 on a label stays
            // 0, where place could otherwise set 1.
            c.tagGiven = true;
            return intValue(c.tag) ? QString() : bad;
        }
        if (key == QLatin1String("fontsize"))
            return intValue(c.fontSize) && c.fontSize > 0 ? QString() : bad;
        if (key == QLatin1String("color")) {
            if (const auto named = vcl::colorFromName(v.text)) {
                c.fontColor = *named;
                return QString();
            }
            int n = 0;
            if (!intValue(n))
                return bad;
            c.fontColor = quint32(n);
            return QString();
        }
        if (key == QLatin1String("align")) {
            static const QHash<QString, ControlAlign> aligns = {
                {QStringLiteral("top"), ControlAlign::Top},       {QStringLiteral("bottom"), ControlAlign::Bottom},
                {QStringLiteral("left"), ControlAlign::Left},     {QStringLiteral("right"), ControlAlign::Right},
                {QStringLiteral("client"), ControlAlign::Client}, {QStringLiteral("none"), ControlAlign::None}};
            if (k == ControlKind::Window || k == ControlKind::TabSheet || span)
                return wrongKind();
            if (!aligns.contains(v.text))
                return bad;
            c.align = aligns.value(v.text);
            return QString();
        }
        if (key == QLatin1String("items")) {
            if (k != ControlKind::Combo && k != ControlKind::ListBox && k != ControlKind::Chart)
                return wrongKind();
            if (!isList)
                return QStringLiteral("items= takes a [list]");
            c.items = v.list;
            return QString();
        }
        if (key == QLatin1String("rgb")) {
            if (k != ControlKind::Chart)
                return wrongKind();
            if (!isList)
                return QStringLiteral("rgb= takes a [list] of 0xRRGGBB colours");
            for (const QString &s : v.list) {
                int n = 0;
                // The prefix is required, so 255 is refused. Eight hex digits can come out
                // negative from parseInt, as 0xFFFFFFFF gives -1, and n < 0 catches them.
                if (!s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) || !parseInt(s, n) || n < 0
                    || n > 0xFFFFFF)
                    return bad;
                c.rgb << quint32(n);
            }
            return QString();
        }
        if (key == QLatin1String("index")) {
            if (k != ControlKind::Combo)
                return wrongKind();
            return intValue(c.itemIndex) && c.itemIndex >= -1 ? QString() : bad;
        }
        if (key == QLatin1String("panels")) {
            if (k != ControlKind::StatusBar)
                return wrongKind();
            if (!isList || v.list.isEmpty())
                return QStringLiteral("panels= takes a [list] of widths");
            for (const QString &s : v.list) {
                int n = 0;
                if (!parseInt(s, n) || n < 0)
                    return bad;
                c.panels << n;
            }
            return QString();
        }
        if (key == QLatin1String("cells")) {
            if (k != ControlKind::Grid)
                return wrongKind();
            return !isList && parsePair(v.text, QLatin1Char('x'), c.gridCols, c.gridRows) && c.gridCols >= 0
                           && c.gridRows >= 0
                       ? QString()
                       : bad;
        }
        if (key == QLatin1String("max")) {
            if (k != ControlKind::Progress)
                return wrongKind();
            return intValue(c.maximum) ? QString() : bad;
        }
        if (key == QLatin1String("bevel")) {
            if (k != ControlKind::Panel)
                return wrongKind();
            if (v.text == QLatin1String("raised"))
                c.bevel = PanelBevel::Raised;
            else if (v.text == QLatin1String("lowered"))
                c.bevel = PanelBevel::Lowered;
            else if (v.text == QLatin1String("none"))
                c.bevel = PanelBevel::None;
            else
                return bad;
            return QString();
        }
        if (key == QLatin1String("cols") || key == QLatin1String("rowh") || key == QLatin1String("origin")) {
            if (!grid || !kindIsContainer(k) || k == ControlKind::PageControl)
                return wrongKind();
            if (key == QLatin1String("cols")) {
                if (!isList || v.list.isEmpty())
                    return QStringLiteral("cols= takes a [list] of widths");
                for (const QString &s : v.list) {
                    int n = 0;
                    if (!parseInt(s, n) || n <= 0)
                        return bad;
                    grid->cols << n;
                }
                return QString();
            }
            // Must exceed 3 because parseRow takes 3 off for the default cell height; 4 leaves 1
            // pixel.
            if (key == QLatin1String("rowh"))
                return intValue(grid->rowHeight) && grid->rowHeight > 3 ? QString() : bad;
            return !isList && parsePair(v.text, QLatin1Char(','), grid->originX, grid->originY) ? QString() : bad;
        }
        if (key == QLatin1String("in")) {
            if (!in)
                return wrongKind();
            if (!isIdentifier(v.text))
                return bad;
            *in = v.text;
            return QString();
        }
        if (key == QLatin1String("span")) {
            if (!span)
                return QStringLiteral("span= only in a row cell");
            return intValue(*span) && *span >= 1 ? QString() : bad;
        }
        return QStringLiteral("unknown attribute %1= for %2").arg(key, aKind(k));
    }

    // Copies one subtree into the form, turning its local parent indices into form indices: with
    // 10 controls already placed, local parent 0 becomes 10 and the root gets the parent passed
    // in. The subtree itself is rewritten on the way, so it may be placed only once.
    bool place(Subtree &tree, int parent)
    {
        const int offset = int(m_desc.controls.size());
        for (ControlDesc &c : tree.controls) {
            c.parent = c.parent < 0 ? parent : c.parent + offset;
            if (isFixedCaption(c))
                c.tag = 1;
            const int first = m_desc.m_index.value(c.name, -1);
            if (first >= 0) {
                // The name index keeps the first control of a name. The second is reported but
                // still appended, as the parent indices of those behind it are counted with it.
                const ControlDesc &f = m_desc.controls[first];
                error(c.file, c.line, QStringLiteral("%1 is described twice (first at %2:%3)").arg(c.name, f.file).arg(f.line));
            } else {
                m_desc.m_index.insert(c.name, int(m_desc.controls.size()));
            }
            m_desc.controls.append(c);
        }
        return true;
    }

    // Joins the blocks once the files are read: the Window first, which puts it at index 0, then
    // the rest below it. Without a Window nothing is placed and the form stays empty.
    void assemble()
    {
        int window = -1;
        for (int i = 0; i < m_trees.size(); ++i) {
            if (m_trees[i].controls.first().kind != ControlKind::Window)
                continue;
            if (window >= 0) {
                const ControlDesc &c = m_trees[i].controls.first();
                error(c.file, c.line, QStringLiteral("a second Window %1 in the same form").arg(c.name));
                continue;
            }
            window = i;
        }
        if (window < 0) {
            m_desc.errors << QStringLiteral("no Window among the form's files");
            return;
        }
        place(m_trees[window], -1);

        // Blocks without in= are left out silently here, since parseFile has already reported
        // them, or the loop above in the case of a second Window.
        QList<int> pending;
        for (int i = 0; i < m_trees.size(); ++i)
            if (i != window && !m_trees[i].in.isEmpty())
                pending << i;
        // Blocks may stand in containers of other blocks: attach whatever has
        // its container in place until nothing more can be attached.
        bool progress = true;
        // If block B goes into a panel of block A but stands before it, the first pass attaches A
        // and the second B. A pass that attaches or refuses nothing ends the loop, which leaves
        // blocks that name each other, or a name that does not exist, to the error below.
        while (progress && !pending.isEmpty()) {
            progress = false;
            for (auto it = pending.begin(); it != pending.end();) {
                Subtree &tree = m_trees[*it];
                const int parent = m_desc.indexOf(tree.in);
                if (parent < 0) {
                    ++it;
                    continue;
                }
                const ControlDesc &root = tree.controls.first();
                const QString rule = parentRule(m_desc.controls[parent].kind, root.kind);
                if (!rule.isEmpty())
                    error(root.file, root.line, QStringLiteral("in=%1: %2").arg(tree.in, rule));
                else
                    place(tree, parent);
                it = pending.erase(it);
                progress = true;
            }
        }
        for (int i : pending) {
            const ControlDesc &root = m_trees[i].controls.first();
            error(root.file, root.line, QStringLiteral("in=%1 names no control of this window").arg(m_trees[i].in));
        }
    }

    FormDesc m_desc;
    QList<Subtree> m_trees;
};

FormDesc parseForm(const QList<FormSourceFile> &files) { return FormParser().run(files); }

namespace {

// Changes whenever the layout of the compiled data does.
constexpr quint32 kCompiledMagic = 0x50564644; // "PVFD"
// loadCompiledForm accepts exactly this number. Reordering or extending the field tables or the
// enumerations changes what the stored numbers mean, so it has to go up with them.
constexpr quint32 kCompiledVersion = 3;

// The yes/no fields, one bit each in this order; the bit after them says
// whether a font colour is given.
constexpr bool ControlDesc::*kFlagFields[] = {
    &ControlDesc::hasCaption, &ControlDesc::tagGiven,     &ControlDesc::painted, &ControlDesc::hidden,
    &ControlDesc::disabled,   &ControlDesc::bold,         &ControlDesc::centred, &ControlDesc::dropDownList,
    &ControlDesc::checked,    &ControlDesc::readOnly,     &ControlDesc::maximized, &ControlDesc::stretch,
    &ControlDesc::ellipsis,
};
// With the 13 fields above this is bit 13, 0x2000. A field added to the table moves it, and the
// word has room for 31 fields beside it.
constexpr quint32 kHasFontColor = 1u << std::size(kFlagFields);
// The plain numbers, in this order.
constexpr int ControlDesc::*kIntFields[] = {
    &ControlDesc::parent,    &ControlDesc::x,        &ControlDesc::y,        &ControlDesc::width,
    &ControlDesc::height,    &ControlDesc::tag,      &ControlDesc::fontSize, &ControlDesc::itemIndex,
    &ControlDesc::gridCols,  &ControlDesc::gridRows, &ControlDesc::maximum,  &ControlDesc::line,
};

// Bit i belongs to entry i of kFlagFields: a bold control with a caption and no font colour or
// other flag gives 1 + 32 = 33.
quint32 flagsOf(const ControlDesc &c)
{
    quint32 flags = c.fontColor ? kHasFontColor : 0u;
    for (size_t i = 0; i < std::size(kFlagFields); ++i)
        flags |= c.*kFlagFields[i] ? 1u << i : 0u;
    return flags;
}

// The compiled data is read once at every start-up: plain little-endian
// words and UTF-16 strings, read straight from the bytes (a QDataStream
// spent a tenth of the window's build on its device reads).
class CompiledWriter {
public:
    // Lowest byte first whatever the machine's own order: 0x01020304 is stored as 04 03 02 01.
    void word(qint32 v)
    {
        const quint32 u = quint32(v);
        const char b[4] = {char(u), char(u >> 8), char(u >> 16), char(u >> 24)};
        m_out.append(b, 4);
    }
    // A count of UTF-16 units, then two bytes per unit, so Ab takes 4 + 4 = 8 bytes. The count -1
    // marks a null string and keeps it apart from an empty one.
    void text(const QString &t)
    {
        word(t.isNull() ? -1 : qint32(t.size()));
        for (const QChar ch : t) {
            const char16_t u = ch.unicode();
            const char b[2] = {char(u), char(u >> 8)};
            m_out.append(b, 2);
        }
    }
    void texts(const QStringList &list)
    {
        word(qint32(list.size()));
        for (const QString &t : list)
            text(t);
    }
    template <typename T> void words(const QList<T> &list)
    {
        word(qint32(list.size()));
        for (const T v : list)
            word(qint32(v));
    }
    QByteArray take() { return std::move(m_out); }

private:
    QByteArray m_out;
};

// Every read past the end or of a negative count marks the reader bad and
// gives nothing; the caller checks ok() once per control.
class CompiledReader {
public:
    // Keeps only pointers into data, so the bytes must outlive the reader; the strings and lists
    // it gives are copies.
    explicit CompiledReader(QByteArrayView data) : m_p(data.data()), m_end(data.data() + data.size()) {}
    bool ok() const { return m_ok; }
    qint32 word()
    {
        if (!m_ok || m_end - m_p < 4)
            return fail();
        const auto *b = reinterpret_cast<const unsigned char *>(m_p);
        m_p += 4;
        return qint32(quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24);
    }
    QString text()
    {
        const qint32 n = word();
        if (n == -1 || !m_ok)
            return QString();
        // Divides the bytes left instead of doubling n, so a damaged count cannot overflow the
        // comparison.
        if (n < 0 || (m_end - m_p) / 2 < n)
            return fail(), QString();
        QString t(n, Qt::Uninitialized);
        char16_t *d = reinterpret_cast<char16_t *>(t.data());
        const auto *b = reinterpret_cast<const unsigned char *>(m_p);
        for (qint32 i = 0; i < n; ++i)
            d[i] = char16_t(b[2 * i] | b[2 * i + 1] << 8);
        m_p += 2 * qsizetype(n);
        return t;
    }
    QStringList texts()
    {
        QStringList list;
        const qint32 n = count(4);
        list.reserve(n);
        for (qint32 i = 0; i < n && m_ok; ++i)
            list << text();
        return list;
    }
    template <typename T> QList<T> words()
    {
        QList<T> list;
        const qint32 n = count(4);
        list.reserve(n);
        for (qint32 i = 0; i < n && m_ok; ++i)
            list << T(word());
        return list;
    }

private:
    // A count of items that are each at least minBytes long.
    qint32 count(qsizetype minBytes)
    {
        // Limits the count by the bytes that are left before the callers reserve memory: with 40
        // bytes left and items of at least 4, a count above 10 fails.
        const qint32 n = word();
        if (n < 0 || (m_end - m_p) / minBytes < n)
            return fail();
        return n;
    }
    qint32 fail()
    {
        m_ok = false;
        return 0;
    }

    const char *m_p;
    const char *m_end;
    bool m_ok = true;
};

} // namespace

// Layout: magic, version, file names, number of controls, then the controls. The order of the
// calls is the format and has to match loadCompiledForm step for step. The errors of desc are not
// stored.
QByteArray compileForm(const FormDesc &desc)
{
    CompiledWriter s;
    s.word(qint32(kCompiledMagic));
    s.word(qint32(kCompiledVersion));
    // The files once, each control naming its file by number.
    QStringList files;
    QHash<QString, int> fileIndex;
    for (const ControlDesc &c : desc.controls)
        if (!fileIndex.contains(c.file)) {
            fileIndex.insert(c.file, int(files.size()));
            files << c.file;
        }
    s.texts(files);
    s.word(qint32(desc.controls.size()));
    for (const ControlDesc &c : desc.controls) {
        s.word(qint32(c.kind));
        s.word(qint32(c.align));
        s.word(qint32(c.bevel));
        s.word(fileIndex.value(c.file));
        s.word(qint32(flagsOf(c)));
        // Written with or without a colour to keep the layout fixed; the flag bit tells a missing
        // colour from a given 0.
        s.word(qint32(c.fontColor.value_or(0)));
        s.text(c.name);
        s.text(c.caption);
        s.texts(c.items);
        s.words(c.rgb);
        s.words(c.panels);
        for (const auto field : kIntFields)
            s.word(c.*field);
    }
    return s.take();
}

// Rebuilds what compileForm wrote. Data that does not fit gives a description without controls and
// one error, not a partial form.
FormDesc loadCompiledForm(QByteArrayView data)
{
    FormDesc desc;
    CompiledReader s(data);
    const quint32 magic = quint32(s.word()), version = quint32(s.word());
    const QStringList files = s.texts();
    const qint32 count = s.word();
    // One test covers the reads above, as a reader that ran out returns zeros. A count below 1 is
    // refused because a form has at least its Window.
    if (magic != kCompiledMagic || version != kCompiledVersion || count < 1 || !s.ok()) {
        desc.errors << QStringLiteral("compiled window description: not data of this build");
        return desc;
    }
    desc.controls.resize(count);
    desc.m_index.reserve(count);
    for (qint32 i = 0; i < count; ++i) {
        ControlDesc &c = desc.controls[i];
        // The declarators are evaluated from left to right, so one declaration reads the words in
        // stored order; as arguments of a single call their order would be open.
        const qint32 kind = s.word(), align = s.word(), bevel = s.word(), file = s.word();
        const quint32 flags = quint32(s.word()), fontColor = quint32(s.word());
        c.name = s.text();
        c.caption = s.text();
        c.items = s.texts();
        c.rgb = s.words<quint32>();
        c.panels = s.words<int>();
        for (const auto field : kIntFields)
            c.*field = s.word();
        // The numbers are checked before they are cast to enumerations or used as indices. The
        // first control is the only one without a parent, and a parent must stand before its
        // child, so control 3 may name 0 to 2. Client and None are the highest values let through
        // for align and bevel.
        if (!s.ok() || file < 0 || file >= files.size() || c.parent >= i || (c.parent < 0) != (i == 0) || kind < 0
            || kind >= int(std::size(kKinds)) || align < 0 || align > int(ControlAlign::Client) || bevel < 0
            || bevel > int(PanelBevel::None)) {
            desc.controls.clear();
            desc.m_index.clear();
            desc.errors << QStringLiteral("compiled window description: control %1 is damaged").arg(i);
            return desc;
        }
        c.kind = ControlKind(kind);
        c.align = ControlAlign(align);
        c.bevel = PanelBevel(bevel);
        for (size_t bit = 0; bit < std::size(kFlagFields); ++bit)
            c.*kFlagFields[bit] = flags & (1u << bit);
        if (flags & kHasFontColor)
            c.fontColor = fontColor;
        c.file = files[file];
        desc.m_index.insert(c.name, i);
    }
    return desc;
}

// True for a Label or Radio whose caption has an ASCII letter and which has no tag, font colour or
// painted of its own; place gives such controls tag 1. "Name:" qualifies and "12.5" does not. One
// CJK character anywhere rules a caption out, which is why the loop does not stop at the first
// letter.
bool isFixedCaption(const ControlDesc &c)
{
    if ((c.kind != ControlKind::Label && c.kind != ControlKind::Radio) || !c.hasCaption || c.tagGiven
        || c.fontColor || c.painted)
        return false;
    bool letter = false;
    for (const QChar ch : c.caption) {
        const char16_t u = ch.unicode();
        // CJK, kana, full-width forms, Hangul
        if ((u >= 0x3000 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF) || (u >= 0xAC00 && u <= 0xD7AF))
            return false;
        letter = letter || (u < 0x80 && ch.isLetter());
    }
    return letter;
}

} // namespace pv

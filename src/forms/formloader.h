#pragma once
#include "forms/formdesc.h"

#include <QList>
#include <QString>
#include <memory>
#include <stdexcept>

#include <QWidget>

// Builds the widgets of a window description. The typed members generated
// from the descriptions (forms/ui_<window>.h) are the way code reaches its
// controls; LoadedForm answers for the names that are only known at run time
// (block names in page layout files, numbered rows).
namespace pv {

// One description file compiled into the program by the generator.
struct EmbeddedFormFile {
    const char *path;
    const char *text; // UTF-8
};

class LoadedForm {
public:
    int size() const { return int(m_widgets.size()); }
    // Controls in description order; [0] is the window itself.
    QWidget *widget(int index) const { return m_widgets.value(index); }
    const QList<QWidget *> &widgets() const { return m_widgets; }
    // nullptr when the window has no control of that name.
    QWidget *find(const QString &name) const;
    // nullptr as well when the control is of another class.
    template <class T>
    T *find(const QString &name) const
    {
        return qobject_cast<T *>(find(name));
    }
    // The same, for names composed at run time: throws std::logic_error
    // naming the control when there is none of that class, so a wrong name
    // fails the first test that reaches it instead of handing on nullptr.
    template <class T>
    T *get(const QString &name) const
    {
        T *w = find<T>(name);
        if (!w)
            throw std::logic_error(("no control " + name + " of class " + T::staticMetaObject.className())
                                       .toStdString());
        return w;
    }
    // What the controls were built from (design captions, tags, sizes).
    const FormDesc &desc() const;

private:
    friend LoadedForm buildForm(FormDesc desc, QWidget *window);
    std::shared_ptr<const FormDesc> m_desc;
    QList<QWidget *> m_widgets;
};

// Builds every control of a sound description (desc.ok()) into window, which
// also takes the Window line's caption, size and state.
LoadedForm buildForm(FormDesc desc, QWidget *window);

// Parses and builds; a description error throws std::runtime_error with
// every message, one a line.
LoadedForm loadForm(const QList<FormSourceFile> &files, QWidget *window);
LoadedForm loadEmbeddedForm(const EmbeddedFormFile *files, int count, QWidget *window);
// From a description that the generator compiled (compileForm).
LoadedForm loadCompiledForm(QByteArrayView data, QWidget *window);

} // namespace pv

// The program's icon, from the installed picture built into the program.
#include "app/ProgramIcon.h"

#include <QPainter>
#include <QPixmap>
#ifdef Q_OS_WIN
#include <QFile>
#else
#include <QSvgRenderer>
#endif

QIcon ProgramIcon()
{
#ifdef Q_OS_WIN
    // The Windows edition has no Qt Svg: the build rendered the sizes.
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString png = QStringLiteral(":/icons/org.orvik.Pelnor-%1.png").arg(size);
        if (QFile::exists(png))
            icon.addFile(png, QSize(size, size));
    }
    return icon;
#else
    // Rendered here rather than through an image plugin, which may be
    // missing where the program is installed.
    QSvgRenderer svg(QStringLiteral(":/icons/org.orvik.Pelnor.svg"));
    QIcon icon;
    if (!svg.isValid())
        return icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        svg.render(&p);
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
#endif
}

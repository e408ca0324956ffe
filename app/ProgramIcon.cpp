// The program's icon, from the installed picture built into the program.
#include "app/ProgramIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

QIcon ProgramIcon()
{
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
}

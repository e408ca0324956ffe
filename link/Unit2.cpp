#include "link/Unit2.h"

TUploadForm::TUploadForm(QWidget *parent) : TForm(parent)
{
    setWindowTitle(QStringLiteral("アップロード"));
    resize(400, 150);
    setFont(JapaneseFont(true, 12));
}

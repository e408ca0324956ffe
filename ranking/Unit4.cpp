#include "ranking/Unit4.h"

TCommentForm::TCommentForm(QWidget *parent) : TForm(parent)
{
    setWindowTitle(QStringLiteral("アップロードの確認"));
    setFixedSize(392, 197);
    setFont(JapaneseFont(true, 12));
}

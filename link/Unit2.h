#pragma once
// The upload window, in which the program talks to the handheld.
#include "platform/Forms.h"

class TUploadForm : public TForm {
    Q_OBJECT
public:
    explicit TUploadForm(QWidget *parent = nullptr);
};

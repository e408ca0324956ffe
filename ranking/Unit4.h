#pragma once
// The confirmation dialog: shows one score and registers it with the
// ranking server.
#include "platform/AnsiString.h"
#include "platform/Forms.h"

#include <cstdint>

// One score as read from a score file.
struct TScoreFile {
    int32_t ID = 0;      // the game; a score is offered only when above 0
    AnsiString GameName; // shown, not sent
    int32_t Score = 0;
    AnsiString Code;     // sent with the score unchanged
};

class TCommentForm : public TForm {
    Q_OBJECT
public:
    explicit TCommentForm(QWidget *parent = nullptr);

    TScoreFile ScoreFile;
};

#pragma once
#include <QPushButton>
#include <QWidget>
#include "ui/CaptionPanel.h"
#include "ui/DbGrid.h"
#include "ui/Memo.h"

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    platform::ui::CaptionPanel* Panel1;
    QPushButton* BitBtn1;
    platform::ui::CaptionPanel* Panel2;
    platform::ui::DbGrid* DBGrid1;
    platform::ui::Memo* mmoLog;
    QPushButton* BitBtn2;

    void BitBtn1Click(QObject* Sender);
    void BitBtn2Click(QObject* Sender);
};

extern TForm1* Form1;

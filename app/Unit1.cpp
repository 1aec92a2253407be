#include "Unit1.h"
#include "ui/BindClick.h"
#include "ui/FormLook.h"
#include "ui_Unit1.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    Ui::TForm1 form;
    form.setupUi(this);
    Panel1 = form.Panel1;
    BitBtn1 = form.BitBtn1;
    Panel2 = form.Panel2;
    DBGrid1 = form.DBGrid1;
    mmoLog = form.mmoLog;
    BitBtn2 = form.BitBtn2;

    // Set here rather than in Unit1.ui, which can store a font's size in points only.
    platform::ui::applyFormLook(this);

    platform::bindClick(BitBtn1, [this] { BitBtn1Click(BitBtn1); });
    platform::bindClick(BitBtn2, [this] { BitBtn2Click(BitBtn2); });
}

void TForm1::BitBtn1Click([[maybe_unused]] QObject* Sender)
{
}

void TForm1::BitBtn2Click([[maybe_unused]] QObject* Sender)
{
}

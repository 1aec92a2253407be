/*
 * Declares the maintenance window. BitBtn1Click connects to Master and loads the database list
 * from DataSetProvider1, which reads FDQuery1, into ClientDataSet1 shown by DBGrid1. BitBtn2Click
 * walks that list, calling ConnDB for each name before running FDScript2 then FDScript1 and
 * logging each step to mmoLog.
 */
#pragma once
#include "data/Components.h"
#include "data/Connection.h"
#include "data/MemTable.h"
#include "data/Provider.h"
#include "data/Query.h"
#include "data/Script.h"
#include "data/TableModel.h"
#include "ui/CaptionPanel.h"
#include "ui/DbGrid.h"
#include "ui/Memo.h"
#include "ui/ScriptDialog.h"
#include <QPushButton>
#include <QWidget>
#include <exception>
#include <memory>

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    platform::data::Connection* dbconn;
    platform::data::Script* FDScript1;
    platform::data::Query* FDQuery1;
    platform::ui::CaptionPanel* Panel1;
    QPushButton* BitBtn1;
    platform::ui::CaptionPanel* Panel2;
    platform::ui::DbGrid* DBGrid1;
    platform::ui::Memo* mmoLog;
    platform::data::MemTable* ClientDataSet1;
    platform::data::TableModel* DataSource1;
    platform::data::Provider* DataSetProvider1;
    platform::data::DriverLink* FDPhysMySQLDriverLink;
    platform::data::WaitCursorProvider* FDGUIxWaitCursor1;
    QPushButton* BitBtn2;
    platform::ui::ScriptDialog* FDGUIxScriptDialog1;
    platform::data::Transaction* FDTransaction1;
    platform::data::Script* FDScript2;

    void BitBtn1Click(QObject* Sender);
    void BitBtn2Click(QObject* Sender);
    void FDScript1Error(QObject* ASender, QObject* AInitiator, std::exception_ptr& AException);

private:
    // Throws when connecting fails; BitBtn2Click calls it outside its try blocks, so one database
    // that cannot be opened ends the whole walk.
    void ConnDB(const QString& pvDataBase);
    void createComponents();

    std::unique_ptr<platform::data::Provider> provider_;
    // A top-level window of its own: it disables the other windows, so it must not be a child of one.
    std::unique_ptr<platform::ui::ScriptDialog> scriptDialog_;
    // Set by the constructor's click wrapper and restored when the handler returns or throws.
    bool clickRunning_ = false;
};

extern TForm1* Form1;

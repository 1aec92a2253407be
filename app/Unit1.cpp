#include "Unit1.h"
#include "PasswordSetting.h"
#include "ui/BindClick.h"
#include "ui/FormLook.h"
#include "ui_Unit1.h"
#include <QScopedValueRollback>

using namespace platform::data;

TForm1* Form1 = nullptr;

namespace {

// SQL Server answers a wrong password with 18456 alone. With 4060 beside it the password was
// right and the database could not be opened.
bool passwordRefused(const DriverError& e)
{
    bool loginFailed = false, databaseFailed = false;
    for (const DiagRecord& r : e.records()) {
        loginFailed = loginFailed || r.nativeError == 18456;
        databaseFailed = databaseFailed || r.nativeError == 4060;
    }
    return loginFailed && !databaseFailed;
}

} // namespace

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

    createComponents();

    // The progress dialog lets events through while a handler runs. A click handled then would
    // run a handler inside the running one and move dbconn away under its steps, so a click
    // that comes while either handler runs is dropped.
    auto exclusive = [this](void (TForm1::*handler)(QObject*), QObject* sender) {
        return [this, handler, sender] {
            if (clickRunning_)
                return;
            const QScopedValueRollback running(clickRunning_, true);
            (this->*handler)(sender);
        };
    };
    platform::ui::bindClick(BitBtn1, exclusive(&TForm1::BitBtn1Click, BitBtn1));
    platform::ui::bindClick(BitBtn2, exclusive(&TForm1::BitBtn2Click, BitBtn2));
}

TForm1::~TForm1()
{
    // Queries and scripts let go of the connection before it closes.
    dbconn->Close();
}

// The non-visual components with their stored settings and SQL texts. The texts keep every
// blank as it stands: each line reaches the server followed by CR LF.
void TForm1::createComponents()
{
    dbconn = new Connection(this);
    dbconn->setObjectName("dbconn");
    // Only placeholders: every connection is made by ConnDB, which writes its own lines.
    dbconn->Params.Add("Database=master");
    dbconn->Params.Add("User_Name=sa");
    dbconn->Params.Add("Server=127.0.0.1");
    dbconn->Params.Add("DriverID=MSSQL");
    dbconn->LoginPrompt = false;

    FDGUIxWaitCursor1 = new WaitCursorProvider(this);
    FDPhysMySQLDriverLink = new DriverLink("MySQL", this);
    FDTransaction1 = new Transaction(this);
    FDTransaction1->connection = dbconn;

    FDQuery1 = new Query(this);
    FDQuery1->setObjectName("FDQuery1");
    FDQuery1->setConnection(dbconn);
    FDQuery1->SQL = QStringList{
        "SELECT Name FROM Master..SysDatabases WHERE name NOT IN ('master', 'model', 'msdb', 'tempdb') ORDER BY Name ",
    };

    provider_ = std::make_unique<Provider>(FDQuery1);
    DataSetProvider1 = provider_.get();

    ClientDataSet1 = new MemTable(this);
    ClientDataSet1->setObjectName("ClientDataSet1");
    DataSource1 = new TableModel(ClientDataSet1, this);
    platform::ui::bindGrid(DBGrid1, DataSource1);

    scriptDialog_ = std::make_unique<platform::ui::ScriptDialog>(this);
    FDGUIxScriptDialog1 = scriptDialog_.get();

    // Both scripts run on dbconn under the one progress dialog, each with one item.
    auto script = [this](const char* name, const QStringList& lines) {
        auto* s = new Script(this);
        s->setObjectName(name);
        s->setConnection(dbconn);
        s->progress = FDGUIxScriptDialog1;
        s->SQLScripts.push_back({"sqlScript", lines});
        return s;
    };
    // The stored texts keep one line per line sent.
    // clang-format off
    FDScript1 = script("FDScript1", {
        "DECLARE @name varchar(100)",
        "DECLARE authors_cursor CURSOR FOR  Select [name]   from sysobjects where xtype='u' order by id",
        "OPEN authors_cursor",
        "FETCH NEXT FROM authors_cursor  INTO @name",
        "WHILE @@FETCH_STATUS = 0 ",
        "BEGIN    ",
        "   DBCC DBREINDEX (@name, '', 95)",
        "   FETCH NEXT FROM authors_cursor  ",
        "   INTO @name ",
        "END",
        "deallocate authors_cursor",
    });
    FDScript2 = script("FDScript2", {
        "declare @maxsysindex INTEGER",
        "select @maxsysindex = MAX(F_sysindex) from T_MODIFYLOG",
        "delete from T_MODIFYLOG where F_sysindex < @maxsysindex",
    });
    // clang-format on
}

void TForm1::ConnDB(const QString& pvDataBase)
{
    // Read first: Cancel at the password prompt leaves the connection and Params as they were.
    const QString password = PasswordSetting::value();
    dbconn->Close();
    dbconn->Params.Clear();
    dbconn->Params.Add("DriverID=MSSQL");
    dbconn->Params.Add("Server=127.0.0.1,4311");
    dbconn->Params.Add("Database=" + pvDataBase);
    dbconn->Params.Add("User_Name=sa");
    dbconn->Params.Add("Password=" + password);
    dbconn->LoginPrompt = false;
    try {
        dbconn->setConnected(true);
    } catch (const DriverError& e) {
        if (passwordRefused(e))
            PasswordSetting::refused();
        throw;
    } catch (const UnusablePassword&) {
        PasswordSetting::refused();
        throw;
    }
}

void TForm1::BitBtn1Click([[maybe_unused]] QObject* Sender)
{
    ConnDB("Master");
    ClientDataSet1->Close();
    FDQuery1->Close();
    DataPacket packet = DataSetProvider1->Data();
    ClientDataSet1->SetData(packet);
    BitBtn2->setVisible(ClientDataSet1->RecordCount() > 0);
    BitBtn2->setEnabled(ClientDataSet1->RecordCount() > 0);
}

void TForm1::BitBtn2Click([[maybe_unused]] QObject* Sender)
{
    ClientDataSet1->First();
    while (!ClientDataSet1->Eof()) {
        const QString DBName = ClientDataSet1->FieldByName("name").AsString();
        ConnDB(DBName);
        try {
            mmoLog->Lines.Add(DBName + "开始Modity清除....");
            FDScript2->setConnection(dbconn);
            FDScript2->ExecuteAll();
            mmoLog->Lines.Add(DBName + "完成Modity清除");
        } catch (const std::exception& e) {
            mmoLog->Lines.Add("异常:  " + QString::fromUtf8(e.what()));
        }
        try {
            mmoLog->Lines.Add(DBName + "开始索引优化....");
            FDScript1->setConnection(dbconn);
            FDScript1->ExecuteAll();
            mmoLog->Lines.Add(DBName + "完成索引优化");
        } catch (const std::exception& e) {
            mmoLog->Lines.Add("异常:  " + QString::fromUtf8(e.what()));
        }
        ClientDataSet1->Next();
    }
}

void TForm1::FDScript1Error([[maybe_unused]] QObject* ASender, [[maybe_unused]] QObject* AInitiator,
                            std::exception_ptr& AException)
{
    std::rethrow_exception(AException);
}

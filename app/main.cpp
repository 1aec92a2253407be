#include "Unit1.h"
#include "ui/Application.h"

int main(int argc, char** argv)
{
    platform::Application app(argc, argv);
    Form1 = new TForm1;
    Form1->show();
    int rc = app.exec();
    delete Form1;
    return rc;
}

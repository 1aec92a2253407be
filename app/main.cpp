/*
 * Creates the application and hands runApplication the setup that creates Form1 and enters the
 * event loop.
 */
#include "Unit1.h"
#include "ui/Application.h"

int main(int argc, char** argv)
{
    platform::ui::Application Application(argc, argv);
    return platform::ui::runApplication(Application, [&Application] {
        Application.Initialize();
        Application.MainFormOnTaskBar = true;
        Application.CreateForm(Form1);
        Application.Run();
    });
}

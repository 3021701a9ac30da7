#include "Application.h"
#include "DialogSeam.h"
#include "Unit1.h"
#include "Unit2.h"
#include "codecs/Formats.h"
#include "components/clipboard/ChooseBackend.h"

#include <QApplication>

int main(int argc, char **argv)
{
    ChooseWindowPlatform();
    QApplication application(argc, argv);
    SetUpApplication();

    DialogSeam dialogs;
    TForm1 form1(dialogs, codecs::StandardFormats());
    TForm2 form2(form1, dialogs);
    form1.Form2 = &form2;
    form1.show();
    return application.exec();
}

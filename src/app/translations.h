#pragma once

class QCoreApplication;

// Qt's own texts (file dialogs, Yes/No, OK/Cancel, "already exists") in simplified
// Chinese, as the rest of the window speaks; from Qt's translations on the machine.
// False when they are not there (the texts stay English).
bool installChineseQtTexts(QCoreApplication *app);

// The window's own texts in the thirteen languages (en zh fr de es it pt ru ko ar nl pl cy).
#include "app/window_texts.h"

#include "ui/language.h"

#include <array>
#include <string>

namespace quay::app {

namespace {

using Row = std::array<const char*, ui::kLanguageCount>;

// There is one row for each WindowText, in the enum's order, because Text indexes this array with
// static_cast<int>(text). A new enum value therefore needs its row at the same position. Each row
// has one column per language, in ui's language order, with English first. A row with more entries
// than kLanguageCount does not compile. A shorter row compiles, and the columns it lacks are left
// as null pointers. The strings are UTF-8, and they must stay so, since Text turns the filled
// result back with QString::fromStdString, which decodes UTF-8. Every row except the first holds
// one "%s" for the argument.
constexpr Row kRows[] = {
    {"Remember the master password in the system keyring", "在系统密钥环中记住主口令",
     "Mémoriser le mot de passe maître dans le trousseau du système",
     "Master-Passwort im Schlüsselbund des Systems speichern",
     "Recordar la contraseña maestra en el llavero del sistema",
     "Ricorda la password principale nel portachiavi di sistema", "Lembrar a senha mestra no chaveiro do sistema",
     "Запомнить главный пароль в системном хранилище ключей", "시스템 키링에 마스터 비밀번호 기억",
     "تذكّر كلمة المرور الرئيسية في سلسلة مفاتيح النظام", "Hoofdwachtwoord onthouden in de sleutelbos van het systeem",
     "Zapamiętaj hasło główne w systemowym pęku kluczy", "Cofio'r prif gyfrinair yng nghylch allweddi'r system"},
    {"The master password could not be kept in the system keyring: %s. It will be asked for at every start.",
     "无法在系统密钥环中保存主口令：%s。每次启动时都会询问主口令。",
     "Le mot de passe maître n'a pas pu être gardé dans le trousseau du système : %s. Il sera demandé à chaque "
     "démarrage.",
     "Das Master-Passwort konnte nicht im Schlüsselbund gespeichert werden: %s. Es wird bei jedem Start abgefragt.",
     "No se pudo guardar la contraseña maestra en el llavero del sistema: %s. Se pedirá en cada inicio.",
     "Impossibile conservare la password principale nel portachiavi di sistema: %s. Verrà chiesta a ogni avvio.",
     "Não foi possível guardar a senha mestra no chaveiro do sistema: %s. Ela será pedida a cada início.",
     "Не удалось сохранить главный пароль в системном хранилище ключей: %s. Он будет запрашиваться при каждом "
     "запуске.",
     "시스템 키링에 마스터 비밀번호를 보관할 수 없습니다: %s. 시작할 때마다 묻습니다.",
     "تعذّر حفظ كلمة المرور الرئيسية في سلسلة مفاتيح النظام: %s. ستُطلب عند كل تشغيل.",
     "Het hoofdwachtwoord kon niet in de sleutelbos worden bewaard: %s. Het wordt bij elke start gevraagd.",
     "Nie udało się zachować hasła głównego w systemowym pęku kluczy: %s. Będzie ono pytane przy każdym "
     "uruchomieniu.",
     "Methwyd cadw'r prif gyfrinair yng nghylch allweddi'r system: %s. Bydd yn cael ei ofyn bob tro y bydd yn "
     "cychwyn."},
    {"The master password could not be removed from the system keyring: %s", "无法从系统密钥环中删除主口令：%s",
     "Le mot de passe maître n'a pas pu être retiré du trousseau du système : %s",
     "Das Master-Passwort konnte nicht aus dem Schlüsselbund entfernt werden: %s",
     "No se pudo quitar la contraseña maestra del llavero del sistema: %s",
     "Impossibile rimuovere la password principale dal portachiavi di sistema: %s",
     "Não foi possível remover a senha mestra do chaveiro do sistema: %s",
     "Не удалось удалить главный пароль из системного хранилища ключей: %s",
     "시스템 키링에서 마스터 비밀번호를 지울 수 없습니다: %s",
     "تعذّر حذف كلمة المرور الرئيسية من سلسلة مفاتيح النظام: %s",
     "Het hoofdwachtwoord kon niet uit de sleutelbos worden verwijderd: %s",
     "Nie udało się usunąć hasła głównego z systemowego pęku kluczy: %s",
     "Methwyd tynnu'r prif gyfrinair o gylch allweddi'r system: %s"},
    {"Could not start the installer: %s. Nothing was installed; the server keeps running as before.",
     "无法启动安装程序：%s。未安装任何内容；服务器保持原样继续运行。",
     "Impossible de lancer le programme d'installation : %s. Rien n'a été installé ; le serveur continue comme "
     "avant.",
     "Das Installationsprogramm konnte nicht gestartet werden: %s. Es wurde nichts installiert; der Server läuft "
     "unverändert weiter.",
     "No se pudo iniciar el instalador: %s. No se instaló nada; el servidor sigue funcionando como antes.",
     "Impossibile avviare il programma di installazione: %s. Non è stato installato nulla; il server continua come "
     "prima.",
     "Não foi possível iniciar o instalador: %s. Nada foi instalado; o servidor continua como antes.",
     "Не удалось запустить установщик: %s. Ничего не установлено; сервер работает как прежде.",
     "설치 프로그램을 시작할 수 없습니다: %s. 아무것도 설치되지 않았으며 서버는 이전과 같이 계속 실행됩니다.",
     "تعذّر تشغيل برنامج التثبيت: %s. لم يُثبَّت شيء؛ ويواصل الخادم العمل كما كان.",
     "Kan het installatieprogramma niet starten: %s. Er is niets geïnstalleerd; de server draait door zoals "
     "voorheen.",
     "Nie udało się uruchomić instalatora: %s. Niczego nie zainstalowano; serwer działa jak dotąd.",
     "Methu cychwyn y rhaglen osod: %s. Ni osodwyd dim; mae'r gweinydd yn dal i redeg fel o'r blaen."},
    {"The services could not be stopped for the update: %s. The services that were running were started again; the "
     "installer waits for this program to end.",
     "无法为更新停止服务：%s。原先运行的服务已重新启动；安装程序正在等待本程序结束。",
     "Les services n'ont pas pu être arrêtés pour la mise à jour : %s. Les services qui tournaient ont été relancés ; "
     "le programme d'installation attend la fin de ce programme.",
     "Die Dienste konnten für das Update nicht angehalten werden: %s. Die laufenden Dienste wurden wieder gestartet; "
     "das Installationsprogramm wartet auf das Ende dieses Programms.",
     "No se pudieron detener los servicios para la actualización: %s. Los servicios que funcionaban se iniciaron de "
     "nuevo; el instalador espera a que termine este programa.",
     "Impossibile fermare i servizi per l'aggiornamento: %s. I servizi attivi sono stati riavviati; il programma di "
     "installazione attende la chiusura di questo programma.",
     "Não foi possível parar os serviços para a atualização: %s. Os serviços que estavam em execução foram "
     "reiniciados; o instalador espera que este programa termine.",
     "Не удалось остановить службы для обновления: %s. Работавшие службы снова запущены; установщик ждёт "
     "завершения этой программы.",
     "업데이트를 위해 서비스를 중지할 수 없습니다: %s. 실행 중이던 서비스를 다시 시작했으며, 설치 프로그램은 이 "
     "프로그램이 끝나기를 기다립니다.",
     "تعذّر إيقاف الخدمات من أجل التحديث: %s. أُعيد تشغيل الخدمات التي كانت تعمل؛ وينتظر برنامج التثبيت انتهاء هذا "
     "البرنامج.",
     "De diensten konden voor de update niet worden gestopt: %s. De diensten die draaiden zijn opnieuw gestart; het "
     "installatieprogramma wacht tot dit programma stopt.",
     "Nie udało się zatrzymać usług na potrzeby aktualizacji: %s. Działające usługi uruchomiono ponownie; instalator "
     "czeka na zakończenie tego programu.",
     "Methwyd atal y gwasanaethau ar gyfer y diweddariad: %s. Ailgychwynnwyd y gwasanaethau a oedd yn rhedeg; mae'r "
     "rhaglen osod yn aros i'r rhaglen hon orffen."},
    {"The services could not be stopped for the update: %s. Not every service that was running could be started "
     "again (see the log); the installer waits for this program to end.",
     "无法为更新停止服务：%s。并非所有原先运行的服务都能重新启动（见日志）；安装程序正在等待本程序结束。",
     "Les services n'ont pas pu être arrêtés pour la mise à jour : %s. Tous les services qui tournaient n'ont pas pu "
     "être relancés (voir le journal) ; le programme d'installation attend la fin de ce programme.",
     "Die Dienste konnten für das Update nicht angehalten werden: %s. Nicht alle laufenden Dienste konnten wieder "
     "gestartet werden (siehe Protokoll); das Installationsprogramm wartet auf das Ende dieses Programms.",
     "No se pudieron detener los servicios para la actualización: %s. No todos los servicios que funcionaban se "
     "pudieron iniciar de nuevo (véase el registro); el instalador espera a que termine este programa.",
     "Impossibile fermare i servizi per l'aggiornamento: %s. Non tutti i servizi attivi sono stati riavviati (vedi "
     "il registro); il programma di installazione attende la chiusura di questo programma.",
     "Não foi possível parar os serviços para a atualização: %s. Nem todos os serviços em execução puderam ser "
     "reiniciados (veja o registro); o instalador espera que este programa termine.",
     "Не удалось остановить службы для обновления: %s. Не все работавшие службы удалось снова запустить (см. "
     "журнал); установщик ждёт завершения этой программы.",
     "업데이트를 위해 서비스를 중지할 수 없습니다: %s. 실행 중이던 서비스를 모두 다시 시작하지는 못했으며(로그 "
     "참조), 설치 프로그램은 이 프로그램이 끝나기를 기다립니다.",
     "تعذّر إيقاف الخدمات من أجل التحديث: %s. تعذّرت إعادة تشغيل بعض الخدمات التي كانت تعمل (راجع السجل)؛ وينتظر "
     "برنامج التثبيت انتهاء هذا البرنامج.",
     "De diensten konden voor de update niet worden gestopt: %s. Niet alle diensten die draaiden konden opnieuw "
     "starten (zie het logboek); het installatieprogramma wacht tot dit programma stopt.",
     "Nie udało się zatrzymać usług na potrzeby aktualizacji: %s. Nie wszystkie działające usługi udało się "
     "uruchomić ponownie (zob. dziennik); instalator czeka na zakończenie tego programu.",
     "Methwyd atal y gwasanaethau ar gyfer y diweddariad: %s. Nid oedd modd ailgychwyn pob gwasanaeth a oedd yn "
     "rhedeg (gweler y log); mae'r rhaglen osod yn aros i'r rhaglen hon orffen."},
};

}  // namespace

// The arg defaults to an empty QString, which is what the keyring check box label is asked with.
QString Text(WindowText text, const QString& arg) {
    // The language is read on every call and nothing is cached, so after a language switch the
    // next call already returns the new language's text.
    const int language = ui::CurrentLanguage();
    // A language number outside 0..kLanguageCount-1, for example -1, falls back to column 0, the
    // English text, instead of reading past the row.
    const char* row = kRows[static_cast<int>(text)][language >= 0 && language < ui::kLanguageCount ? language : 0];
    // Only the argument goes through ui::IsolateText; the row's own text is passed to FormatText
    // unchanged. The argument travels as UTF-8, since QString::toStdString encodes it that way.
    const std::string filled = ui::FormatText(row, {ui::IsolateText(arg.toStdString())});
    // The filled std::string is decoded back from UTF-8, so non-Latin columns and arguments
    // round-trip intact.
    return QString::fromStdString(filled);
}

}  // namespace quay::app

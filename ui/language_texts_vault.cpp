// Language table rows 131..151: the locked account stores, the master password handed to
// the command line or entered later, and the host keys.
// Order in every row: en zh fr de es it pt ru ko ar nl pl cy.
#include "ui/language_texts.h"

namespace quay::ui::texts {
namespace {

// The rows for keys 131 to 151, in ascending key order, one row per key with no gaps: 21 rows.
// Each brace list must hold exactly kLanguageCount texts. Too many fails to compile, but too few
// compiles silently and leaves the trailing pointers null. Texts with %s (132, 139, 142, 143) or
// %d (144) keep that one placeholder in every language, so the same argument fits whichever text
// is picked. Rows 131 and 148 quote the button label of row 146 in each language, so changing that
// label means changing those quotes too.
constexpr LanguageRow kRows[] = {
    {131,
     {"The account store is locked: a master password protects it and it was not entered in this session. Use "
      "\"Unlock / Set master password\" on the Settings tab, then try again.",
      "账号库已锁定：它受主密码保护，而本次会话尚未输入主密码。请在“设置”选项卡中使用“解锁 / 设置主密码”，然后重试。",
      "Le magasin de comptes est verrouillé : un mot de passe principal le protège et il n'a pas été saisi dans "
      "cette session. Utilisez « Déverrouiller / Créer le mot de passe » dans l'onglet Paramètres, "
      "puis réessayez.",
      "Der Kontenspeicher ist gesperrt: Ein Master-Passwort schützt ihn, und es wurde in dieser Sitzung nicht "
      "eingegeben. Verwenden Sie „Entsperren / Master-Passwort festlegen“ auf der Registerkarte Einstellungen und "
      "versuchen Sie es erneut.",
      "El almacén de cuentas está bloqueado: lo protege una contraseña maestra que no se ha introducido en esta "
      "sesión. Use «Desbloquear / Crear contraseña maestra» en la pestaña Configuración y vuelva a intentarlo.",
      "L'archivio degli account è bloccato: è protetto da una password principale che non è stata inserita in "
      "questa sessione. Usa «Sblocca / Imposta password principale» nella scheda Impostazioni, poi riprova.",
      "O repositório de contas está bloqueado: uma senha mestra o protege e ela não foi digitada nesta sessão. Use "
      "\"Desbloquear / Definir senha mestra\" na guia Configurações e tente novamente.",
      "Хранилище учётных записей заблокировано: его защищает мастер-пароль, который не был введён в этом сеансе. "
      "Воспользуйтесь кнопкой «Открыть / Задать мастер-пароль» на вкладке «Настройки» и повторите попытку.",
      "계정 저장소가 잠겨 있습니다: 마스터 비밀번호로 보호되어 있으나 이번 세션에서 입력되지 않았습니다. 설정 탭의 "
      "\"잠금 해제 / 마스터 비밀번호 설정\"을 사용한 뒤 다시 시도하세요.",
      "مخزن الحسابات مقفل: تحميه كلمة مرور رئيسية لم يتم إدخالها في هذه الجلسة. استخدم \"إلغاء القفل / تعيين كلمة "
      "المرور الرئيسية\" في علامة تبويب الإعدادات، ثم حاول مرة أخرى.",
      "De accountopslag is vergrendeld: een hoofdwachtwoord beveiligt hem en het is in deze sessie niet ingevoerd. "
      "Gebruik \"Ontgrendel / Hoofdwachtwoord instellen\" op het tabblad Instellingen en probeer het opnieuw.",
      "Magazyn kont jest zablokowany: chroni go hasło główne, którego nie wprowadzono w tej sesji. Użyj przycisku "
      "„Odblokuj / Ustaw hasło główne” na karcie Ustawienia, a następnie spróbuj ponownie.",
      "Mae'r storfa gyfrifon wedi'i chloi: mae prif gyfrinair yn ei diogelu ac ni chafodd ei roi yn y sesiwn hon. "
      "Defnyddiwch \"Datgloi / Gosod prif gyfrinair\" ar y tab Gosodiadau, yna rhowch gynnig arall arni."}},
    {132,
     {"Login of %s refused: the account store is locked (the master password was not entered).",
      "已拒绝 %s 的登录：账号库已锁定（未输入主密码）。",
      "Connexion de %s refusée : le magasin de comptes est verrouillé (le mot de passe principal n'a pas été saisi).",
      "Anmeldung von %s abgelehnt: Der Kontenspeicher ist gesperrt (das Master-Passwort wurde nicht eingegeben).",
      "Inicio de sesión de %s rechazado: el almacén de cuentas está bloqueado (no se introdujo la contraseña "
      "maestra).",
      "Accesso di %s rifiutato: l'archivio degli account è bloccato (la password principale non è stata inserita).",
      "Login de %s recusado: o repositório de contas está bloqueado (a senha mestra não foi digitada).",
      "Вход %s отклонён: хранилище учётных записей заблокировано (мастер-пароль не введён).",
      "%s의 로그인이 거부되었습니다: 계정 저장소가 잠겨 있습니다 (마스터 비밀번호가 입력되지 않음).",
      "تم رفض تسجيل دخول %s: مخزن الحسابات مقفل (لم يتم إدخال كلمة المرور الرئيسية).",
      "Aanmelding van %s geweigerd: de accountopslag is vergrendeld (het hoofdwachtwoord is niet ingevoerd).",
      "Odmówiono logowania %s: magazyn kont jest zablokowany (nie wprowadzono hasła głównego).",
      "Gwrthodwyd mewngofnodi %s: mae'r storfa gyfrifon wedi'i chloi (ni roddwyd y prif gyfrinair)."}},
    {133,
     {"No master password was handed over at the first start: the command line skips the interactive set-up.",
      "首次运行未提供主口令，命令行模式跳过交互设置",
      "Aucun mot de passe principal n'a été transmis au premier démarrage : la ligne de commande ignore la "
      "configuration interactive.",
      "Beim ersten Start wurde kein Master-Passwort übergeben: Die Befehlszeile überspringt die interaktive "
      "Einrichtung.",
      "No se entregó ninguna contraseña maestra en el primer inicio: la línea de comandos omite la configuración "
      "interactiva.",
      "Al primo avvio non è stata fornita alcuna password principale: la riga di comando salta la configurazione "
      "interattiva.",
      "Nenhuma senha mestra foi entregue na primeira inicialização: a linha de comando ignora a configuração "
      "interativa.",
      "При первом запуске мастер-пароль не передан: в режиме командной строки интерактивная настройка пропущена.",
      "첫 실행에 마스터 비밀번호가 전달되지 않았습니다: 명령줄 모드에서는 대화형 설정을 건너뜁니다.",
      "لم يتم تمرير كلمة مرور رئيسية عند التشغيل الأول: يتخطى سطر الأوامر الإعداد التفاعلي.",
      "Bij de eerste start is geen hoofdwachtwoord doorgegeven: de opdrachtregel slaat de interactieve instelling "
      "over.",
      "Przy pierwszym uruchomieniu nie przekazano hasła głównego: wiersz poleceń pomija interaktywną konfigurację.",
      "Ni roddwyd prif gyfrinair ar y cychwyn cyntaf: mae'r llinell orchymyn yn hepgor y gosod rhyngweithiol."}},
    {134,
     {"The command line was given no master password: unlocking is skipped (the account store and SFTP are "
      "unavailable).",
      "命令行模式未提供主口令，跳过解锁（账号库与 SFTP 不可用）",
      "Aucun mot de passe principal n'a été fourni à la ligne de commande : le déverrouillage est ignoré (le "
      "magasin de comptes et SFTP sont indisponibles).",
      "Der Befehlszeile wurde kein Master-Passwort übergeben: Das Entsperren wird übersprungen (Kontenspeicher und "
      "SFTP sind nicht verfügbar).",
      "La línea de comandos no recibió contraseña maestra: se omite el desbloqueo (el almacén de cuentas y SFTP no "
      "están disponibles).",
      "Alla riga di comando non è stata fornita alcuna password principale: lo sblocco viene saltato (l'archivio "
      "degli account e SFTP non sono disponibili).",
      "A linha de comando não recebeu senha mestra: o desbloqueio foi ignorado (o repositório de contas e o SFTP "
      "estão indisponíveis).",
      "Командной строке не передан мастер-пароль: разблокировка пропущена (хранилище учётных записей и SFTP "
      "недоступны).",
      "명령줄에 마스터 비밀번호가 주어지지 않았습니다: 잠금 해제를 건너뜁니다 (계정 저장소와 SFTP를 사용할 수 "
      "없습니다).",
      "لم يتلقَّ سطر الأوامر كلمة مرور رئيسية: تم تخطي إلغاء القفل (مخزن الحسابات وSFTP غير متاحين).",
      "De opdrachtregel kreeg geen hoofdwachtwoord: ontgrendelen wordt overgeslagen (de accountopslag en SFTP zijn "
      "niet beschikbaar).",
      "Wiersz poleceń nie otrzymał hasła głównego: odblokowanie pominięto (magazyn kont i SFTP są niedostępne).",
      "Ni chafodd y llinell orchymyn brif gyfrinair: mae'r datgloi'n cael ei hepgor (nid yw'r storfa gyfrifon a "
      "SFTP ar gael)."}},
    {135,
     {"The master password handed over is wrong: the account store and SFTP are unavailable.",
      "提供的主口令不正确：账号库与 SFTP 不可用。",
      "Le mot de passe principal transmis est incorrect : le magasin de comptes et SFTP sont indisponibles.",
      "Das übergebene Master-Passwort ist falsch: Kontenspeicher und SFTP sind nicht verfügbar.",
      "La contraseña maestra entregada es incorrecta: el almacén de cuentas y SFTP no están disponibles.",
      "La password principale fornita è errata: l'archivio degli account e SFTP non sono disponibili.",
      "A senha mestra entregue está errada: o repositório de contas e o SFTP estão indisponíveis.",
      "Переданный мастер-пароль неверен: хранилище учётных записей и SFTP недоступны.",
      "전달된 마스터 비밀번호가 틀렸습니다: 계정 저장소와 SFTP를 사용할 수 없습니다.",
      "كلمة المرور الرئيسية الممررة خاطئة: مخزن الحسابات وSFTP غير متاحين.",
      "Het doorgegeven hoofdwachtwoord is onjuist: de accountopslag en SFTP zijn niet beschikbaar.",
      "Przekazane hasło główne jest nieprawidłowe: magazyn kont i SFTP są niedostępne.",
      "Mae'r prif gyfrinair a roddwyd yn anghywir: nid yw'r storfa gyfrifon a SFTP ar gael."}},
    {136,
     {"The master password handed over could not be read: ", "无法读取提供的主口令：",
      "Le mot de passe principal transmis n'a pas pu être lu : ",
      "Das übergebene Master-Passwort konnte nicht gelesen werden: ",
      "No se pudo leer la contraseña maestra entregada: ", "Impossibile leggere la password principale fornita: ",
      "Não foi possível ler a senha mestra entregue: ", "Не удалось прочитать переданный мастер-пароль: ",
      "전달된 마스터 비밀번호를 읽을 수 없습니다: ", "تعذرت قراءة كلمة المرور الرئيسية الممررة: ",
      "Het doorgegeven hoofdwachtwoord kon niet worden gelezen: ",
      "Nie udało się odczytać przekazanego hasła głównego: ", "Methwyd darllen y prif gyfrinair a roddwyd: "}},
    {137,
     {"Applying the master password to the stores failed: ", "应用主口令到存储失败: ",
      "L'application du mot de passe principal aux magasins a échoué : ",
      "Das Anwenden des Master-Passworts auf die Speicher ist fehlgeschlagen: ",
      "No se pudo aplicar la contraseña maestra a los almacenes: ",
      "Applicazione della password principale agli archivi non riuscita: ",
      "Falha ao aplicar a senha mestra aos repositórios: ", "Не удалось применить мастер-пароль к хранилищам: ",
      "저장소에 마스터 비밀번호를 적용하지 못했습니다: ", "فشل تطبيق كلمة المرور الرئيسية على المخازن: ",
      "Het hoofdwachtwoord toepassen op de opslag is mislukt: ",
      "Nie udało się zastosować hasła głównego do magazynów: ",
      "Methwyd rhoi'r prif gyfrinair ar waith yn y storfeydd: "}},
    {138,
     {"Checking the master password failed: ", "口令校验失败: ",
      "La vérification du mot de passe principal a échoué : ", "Die Prüfung des Master-Passworts ist fehlgeschlagen: ",
      "No se pudo comprobar la contraseña maestra: ", "Verifica della password principale non riuscita: ",
      "Falha ao verificar a senha mestra: ", "Не удалось проверить мастер-пароль: ",
      "마스터 비밀번호를 확인하지 못했습니다: ", "فشل التحقق من كلمة المرور الرئيسية: ",
      "Het controleren van het hoofdwachtwoord is mislukt: ", "Sprawdzenie hasła głównego nie powiodło się: ",
      "Methwyd gwirio'r prif gyfrinair: "}},
    {139,
     {"Host key does not exist, generating the %s host key for the first time",
      "主机密钥不存在，正在首次生成 %s 主机密钥",
      "La clé d'hôte n'existe pas, première génération de la clé d'hôte %s en cours",
      "Hostschlüssel existiert nicht, der %s-Hostschlüssel wird zum ersten Mal erzeugt",
      "La clave de host no existe; generando la clave de host %s por primera vez",
      "La chiave host non esiste, generazione della chiave host %s per la prima volta",
      "A chave de host não existe; gerando a chave de host %s pela primeira vez",
      "Ключ хоста не существует, ключ хоста %s создаётся впервые",
      "호스트 키가 없어 %s 호스트 키를 처음으로 생성합니다",
      "مفتاح المضيف غير موجود، يتم إنشاء مفتاح المضيف %s لأول مرة",
      "Hostsleutel bestaat niet, de %s-hostsleutel wordt voor het eerst aangemaakt",
      "Klucz hosta nie istnieje, generowanie klucza hosta %s po raz pierwszy",
      "Nid yw'r allwedd gwesteiwr yn bodoli, yn cynhyrchu allwedd gwesteiwr %s am y tro cyntaf"}},
    {140,
     {"The account was not added.", "未添加账号。", "Le compte n'a pas été ajouté.",
      "Das Konto wurde nicht hinzugefügt.", "No se añadió la cuenta.", "L'account non è stato aggiunto.",
      "A conta não foi adicionada.", "Учётная запись не добавлена.", "계정이 추가되지 않았습니다.",
      "لم تتم إضافة الحساب.", "Het account is niet toegevoegd.", "Konto nie zostało dodane.",
      "Ni ychwanegwyd y cyfrif."}},
    {141,
     {"The account store is protected by a master password: hand it over through QUAY_MASTER_PASSWORD_FD (see the "
      "README).",
      "账号库受主密码保护：请通过 QUAY_MASTER_PASSWORD_FD 提供主密码（参见 README）。",
      "Le magasin de comptes est protégé par un mot de passe principal : transmettez-le via "
      "QUAY_MASTER_PASSWORD_FD (voir le README).",
      "Der Kontenspeicher ist durch ein Master-Passwort geschützt: Übergeben Sie es über QUAY_MASTER_PASSWORD_FD "
      "(siehe README).",
      "El almacén de cuentas está protegido por una contraseña maestra: entréguela mediante "
      "QUAY_MASTER_PASSWORD_FD (consulte el README).",
      "L'archivio degli account è protetto da una password principale: forniscila tramite QUAY_MASTER_PASSWORD_FD "
      "(vedi il README).",
      "O repositório de contas é protegido por uma senha mestra: entregue-a por QUAY_MASTER_PASSWORD_FD (veja o "
      "README).",
      "Хранилище учётных записей защищено мастер-паролем: передайте его через QUAY_MASTER_PASSWORD_FD (см. README).",
      "계정 저장소는 마스터 비밀번호로 보호됩니다: QUAY_MASTER_PASSWORD_FD로 전달하세요 (README 참조).",
      "مخزن الحسابات محمي بكلمة مرور رئيسية: مرّرها عبر QUAY_MASTER_PASSWORD_FD (راجع ملف README).",
      "De accountopslag is beveiligd met een hoofdwachtwoord: geef het door via QUAY_MASTER_PASSWORD_FD (zie de "
      "README).",
      "Magazyn kont jest chroniony hasłem głównym: przekaż je przez QUAY_MASTER_PASSWORD_FD (zobacz README).",
      "Mae'r storfa gyfrifon wedi'i diogelu gan brif gyfrinair: rhowch ef drwy QUAY_MASTER_PASSWORD_FD (gweler y "
      "README)."}},
    {142,
     {"These data files were encrypted with another master password, so nothing was changed: %s. Enter the master "
      "password they were made with, or move those files away.",
      "这些数据文件是用另一个主密码加密的，因此未做任何更改：%s。请输入创建它们时使用的主密码，或将这些文件移走。",
      "Ces fichiers de données ont été chiffrés avec un autre mot de passe principal, rien n'a donc été modifié : "
      "%s. Saisissez le mot de passe principal avec lequel ils ont été créés, ou déplacez ces fichiers.",
      "Diese Datendateien wurden mit einem anderen Master-Passwort verschlüsselt, daher wurde nichts geändert: %s. "
      "Geben Sie das Master-Passwort ein, mit dem sie erstellt wurden, oder verschieben Sie diese Dateien.",
      "Estos archivos de datos se cifraron con otra contraseña maestra, así que no se cambió nada: %s. Introduzca "
      "la contraseña maestra con la que se crearon o mueva esos archivos a otro lugar.",
      "Questi file di dati sono stati cifrati con un'altra password principale, quindi non è stato modificato "
      "nulla: %s. Inserisci la password principale con cui sono stati creati, oppure sposta altrove quei file.",
      "Estes arquivos de dados foram criptografados com outra senha mestra, então nada foi alterado: %s. Digite a "
      "senha mestra com que foram criados ou mova esses arquivos para outro lugar.",
      "Эти файлы данных зашифрованы другим мастер-паролем, поэтому ничего не изменено: %s. Введите мастер-пароль, "
      "с которым они были созданы, или переместите эти файлы.",
      "이 데이터 파일은 다른 마스터 비밀번호로 암호화되어 있어 아무것도 변경하지 않았습니다: %s. 파일을 만들 때 "
      "사용한 마스터 비밀번호를 입력하거나 해당 파일을 다른 곳으로 옮기세요.",
      "تم تشفير ملفات البيانات هذه بكلمة مرور رئيسية أخرى، لذلك لم يتم تغيير أي شيء: %s. أدخل كلمة المرور "
      "الرئيسية التي أُنشئت بها، أو انقل هذه الملفات إلى مكان آخر.",
      "Deze gegevensbestanden zijn versleuteld met een ander hoofdwachtwoord, dus er is niets gewijzigd: %s. Voer "
      "het hoofdwachtwoord in waarmee ze zijn gemaakt, of verplaats die bestanden.",
      "Te pliki danych zaszyfrowano innym hasłem głównym, więc niczego nie zmieniono: %s. Wprowadź hasło główne, "
      "którym je utworzono, lub przenieś te pliki w inne miejsce.",
      "Cafodd y ffeiliau data hyn eu hamgryptio â phrif gyfrinair arall, felly ni newidiwyd dim: %s. Rhowch y prif "
      "gyfrinair a ddefnyddiwyd i'w creu, neu symudwch y ffeiliau hynny o'r ffordd."}},
    {143,
     {"The file %s does not open with the current master password (it is damaged or was made with another "
      "password); nothing was changed.",
      "文件 %s 无法用当前主密码打开（文件已损坏或由另一个密码创建）；未做任何更改。",
      "Le fichier %s ne s'ouvre pas avec le mot de passe principal actuel (il est endommagé ou a été créé avec un "
      "autre mot de passe) ; rien n'a été modifié.",
      "Die Datei %s lässt sich mit dem aktuellen Master-Passwort nicht öffnen (sie ist beschädigt oder wurde mit "
      "einem anderen Passwort erstellt); es wurde nichts geändert.",
      "El archivo %s no se abre con la contraseña maestra actual (está dañado o se creó con otra contraseña); no "
      "se cambió nada.",
      "Il file %s non si apre con la password principale attuale (è danneggiato o è stato creato con un'altra "
      "password); non è stato modificato nulla.",
      "O arquivo %s não abre com a senha mestra atual (está danificado ou foi criado com outra senha); nada foi "
      "alterado.",
      "Файл %s не открывается текущим мастер-паролем (он повреждён или создан с другим паролем); ничего не "
      "изменено.",
      "파일 %s이(가) 현재 마스터 비밀번호로 열리지 않습니다 (손상되었거나 다른 비밀번호로 만들어졌습니다). 아무것도 "
      "변경하지 않았습니다.",
      "لا يُفتح الملف %s بكلمة المرور الرئيسية الحالية (إنه تالف أو أُنشئ بكلمة مرور أخرى)؛ لم يتم تغيير أي شيء.",
      "Het bestand %s opent niet met het huidige hoofdwachtwoord (het is beschadigd of met een ander wachtwoord "
      "gemaakt); er is niets gewijzigd.",
      "Pliku %s nie można otworzyć bieżącym hasłem głównym (jest uszkodzony lub utworzono go innym hasłem); "
      "niczego nie zmieniono.",
      "Nid yw'r ffeil %s yn agor gyda'r prif gyfrinair cyfredol (mae wedi'i difrodi neu fe'i gwnaed â chyfrinair "
      "arall); ni newidiwyd dim."}},
    {144,
     {"%d account items that were stored unencrypted are now encrypted with the master password.",
      "%d 个以明文存储的账号项目现已用主密码加密。",
      "%d éléments de compte stockés sans chiffrement sont désormais chiffrés avec le mot de passe principal.",
      "%d unverschlüsselt gespeicherte Kontoeinträge sind jetzt mit dem Master-Passwort verschlüsselt.",
      "%d elementos de cuenta guardados sin cifrar están ahora cifrados con la contraseña maestra.",
      "%d elementi di account memorizzati senza cifratura sono ora cifrati con la password principale.",
      "%d itens de conta armazenados sem criptografia agora estão criptografados com a senha mestra.",
      "Элементов учётных записей, хранившихся без шифрования, теперь зашифровано мастер-паролем: %d.",
      "암호화되지 않은 채 저장되어 있던 계정 항목 %d개를 이제 마스터 비밀번호로 암호화했습니다.",
      "تم الآن تشفير %d من عناصر الحسابات المخزنة دون تشفير بكلمة المرور الرئيسية.",
      "%d accountitems die onversleuteld waren opgeslagen, zijn nu versleuteld met het hoofdwachtwoord.",
      "Zaszyfrowano hasłem głównym elementy kont przechowywane bez szyfrowania: %d.",
      "Mae %d eitem cyfrif a oedd wedi'u storio heb eu hamgryptio bellach wedi'u hamgryptio â'r prif gyfrinair."}},
    {145,
     {"The startup password must be at least 6 characters. Please enter a longer one.",
      "启动密码至少需要 6 个字符。请输入更长的密码。",
      "Le mot de passe de démarrage doit comporter au moins 6 caractères. Veuillez en saisir un plus long.",
      "Das Startpasswort muss mindestens 6 Zeichen lang sein. Bitte geben Sie ein längeres ein.",
      "La contraseña de inicio debe tener al menos 6 caracteres. Introduzca una más larga.",
      "La password di avvio deve contenere almeno 6 caratteri. Inseriscine una più lunga.",
      "A senha de inicialização deve ter pelo menos 6 caracteres. Digite uma mais longa.",
      "Пароль запуска должен содержать не менее 6 символов. Введите более длинный пароль.",
      "시작 비밀번호는 6자 이상이어야 합니다. 더 긴 비밀번호를 입력하세요.",
      "يجب أن تتكون كلمة مرور بدء التشغيل من 6 أحرف على الأقل. يُرجى إدخال كلمة أطول.",
      "Het opstartwachtwoord moet minimaal 6 tekens lang zijn. Voer een langer wachtwoord in.",
      "Hasło uruchamiania musi mieć co najmniej 6 znaków. Wprowadź dłuższe hasło.",
      "Rhaid i'r cyfrinair cychwyn fod o leiaf 6 nod. Rhowch un hirach."}},
    {146,
     {"Unlock / Set master password", "解锁 / 设置主密码", "Déverrouiller / Créer le mot de passe",
      "Entsperren / Master-Passwort festlegen", "Desbloquear / Crear contraseña maestra",
      "Sblocca / Imposta password principale", "Desbloquear / Definir senha mestra", "Открыть / Задать мастер-пароль",
      "잠금 해제 / 마스터 비밀번호 설정", "إلغاء القفل / تعيين كلمة المرور الرئيسية",
      "Ontgrendel / Hoofdwachtwoord instellen", "Odblokuj / Ustaw hasło główne", "Datgloi / Gosod prif gyfrinair"}},
    {147,
     {"The master password was entered: the account store and SFTP are available.",
      "已输入主密码：账号库与 SFTP 现已可用。",
      "Le mot de passe principal a été saisi : le magasin de comptes et SFTP sont disponibles.",
      "Das Master-Passwort wurde eingegeben: Kontenspeicher und SFTP sind verfügbar.",
      "Se introdujo la contraseña maestra: el almacén de cuentas y SFTP están disponibles.",
      "La password principale è stata inserita: l'archivio degli account e SFTP sono disponibili.",
      "A senha mestra foi digitada: o repositório de contas e o SFTP estão disponíveis.",
      "Мастер-пароль введён: хранилище учётных записей и SFTP доступны.",
      "마스터 비밀번호가 입력되었습니다: 계정 저장소와 SFTP를 사용할 수 있습니다.",
      "تم إدخال كلمة المرور الرئيسية: مخزن الحسابات وSFTP متاحان.",
      "Het hoofdwachtwoord is ingevoerd: de accountopslag en SFTP zijn beschikbaar.",
      "Wprowadzono hasło główne: magazyn kont i SFTP są dostępne.",
      "Rhoddwyd y prif gyfrinair: mae'r storfa gyfrifon a SFTP ar gael."}},
    {148,
     {"You can enter it later with \"Unlock / Set master password\" on the Settings tab.",
      "您可以稍后在“设置”选项卡中通过“解锁 / 设置主密码”输入。",
      "Vous pourrez le saisir plus tard avec « Déverrouiller / Créer le mot de passe » dans l'onglet "
      "Paramètres.",
      "Sie können es später mit „Entsperren / Master-Passwort festlegen“ auf der Registerkarte Einstellungen "
      "eingeben.",
      "Puede introducirla más tarde con «Desbloquear / Crear contraseña maestra» en la pestaña Configuración.",
      "Puoi inserirla in seguito con «Sblocca / Imposta password principale» nella scheda Impostazioni.",
      "Você pode digitá-la mais tarde com \"Desbloquear / Definir senha mestra\" na guia Configurações.",
      "Его можно ввести позже кнопкой «Открыть / Задать мастер-пароль» на вкладке «Настройки».",
      "나중에 설정 탭의 \"잠금 해제 / 마스터 비밀번호 설정\"으로 입력할 수 있습니다.",
      "يمكنك إدخالها لاحقًا باستخدام \"إلغاء القفل / تعيين كلمة المرور الرئيسية\" في علامة تبويب الإعدادات.",
      "U kunt het later invoeren met \"Ontgrendel / Hoofdwachtwoord instellen\" op het tabblad Instellingen.",
      "Możesz je wprowadzić później przyciskiem „Odblokuj / Ustaw hasło główne” na karcie Ustawienia.",
      "Gallwch ei roi yn nes ymlaen gyda \"Datgloi / Gosod prif gyfrinair\" ar y tab Gosodiadau."}},
    {149,
     {"No host key was generated: the storage is locked until the master password is entered.",
      "未生成主机密钥：在输入主密码之前存储处于锁定状态。",
      "Aucune clé d'hôte n'a été générée : le stockage reste verrouillé jusqu'à la saisie du mot de passe principal.",
      "Es wurde kein Hostschlüssel erzeugt: Der Speicher bleibt gesperrt, bis das Master-Passwort eingegeben wird.",
      "No se generó ninguna clave de host: el almacenamiento está bloqueado hasta que se introduzca la contraseña "
      "maestra.",
      "Nessuna chiave host generata: l'archivio resta bloccato finché non viene inserita la password principale.",
      "Nenhuma chave de host foi gerada: o armazenamento fica bloqueado até que a senha mestra seja digitada.",
      "Ключ хоста не создан: хранилище заблокировано до ввода мастер-пароля.",
      "호스트 키를 생성하지 않았습니다: 마스터 비밀번호를 입력할 때까지 저장소가 잠겨 있습니다.",
      "لم يتم إنشاء مفتاح مضيف: يبقى التخزين مقفلًا حتى يتم إدخال كلمة المرور الرئيسية.",
      "Er is geen hostsleutel aangemaakt: de opslag blijft vergrendeld tot het hoofdwachtwoord is ingevoerd.",
      "Nie wygenerowano klucza hosta: magazyn pozostaje zablokowany do czasu wprowadzenia hasła głównego.",
      "Ni chynhyrchwyd allwedd gwesteiwr: mae'r storfa wedi'i chloi nes rhoi'r prif gyfrinair."}},
    {150,
     {"The master password has already been entered in this session.", "本次会话中已输入主密码。",
      "Le mot de passe principal a déjà été saisi dans cette session.",
      "Das Master-Passwort wurde in dieser Sitzung bereits eingegeben.",
      "La contraseña maestra ya se introdujo en esta sesión.",
      "La password principale è già stata inserita in questa sessione.", "A senha mestra já foi digitada nesta sessão.",
      "Мастер-пароль в этом сеансе уже введён.", "이번 세션에서 이미 마스터 비밀번호를 입력했습니다.",
      "تم إدخال كلمة المرور الرئيسية بالفعل في هذه الجلسة.", "Het hoofdwachtwoord is in deze sessie al ingevoerd.",
      "Hasło główne zostało już wprowadzone w tej sesji.", "Mae'r prif gyfrinair eisoes wedi'i roi yn y sesiwn hon."}},
    {151,
     {"The services that were running have been started again.", "之前运行的服务已重新启动。",
      "Les services qui fonctionnaient ont été redémarrés.", "Die zuvor laufenden Dienste wurden wieder gestartet.",
      "Los servicios que estaban en ejecución se han vuelto a iniciar.",
      "I servizi che erano in esecuzione sono stati riavviati.",
      "Os serviços que estavam em execução foram iniciados novamente.", "Службы, которые работали, запущены снова.",
      "실행 중이던 서비스를 다시 시작했습니다.", "تمت إعادة تشغيل الخدمات التي كانت قيد التشغيل.",
      "De services die actief waren, zijn opnieuw gestart.", "Usługi, które działały, zostały ponownie uruchomione.",
      "Mae'r gwasanaethau a oedd yn rhedeg wedi'u cychwyn eto."}},
};

}  // namespace

// The span's size comes from the array itself, so adding or removing a row needs no other change
// here. It points straight at kRows, which lives for the whole program, so the returned span never
// dangles. Rows come out in the order they are declared above.
std::span<const LanguageRow> VaultTexts() { return kRows; }

}  // namespace quay::ui::texts

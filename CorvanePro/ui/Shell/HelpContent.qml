import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation

// The help window's content: a header and one card per question. A click
// on a card's title opens or closes it; an open card shows its text, its
// numbered steps and its button. The table is built again from the
// current language every time it is read.
//   openTopics: the ids of the open cards (at first ["start"])
//   setup: SetupAssistant (the helper topic's button)
//   supportPage: the support page's address
//   signal openExtensionSettings(): the set-up wizard, where the extension
//   is switched on
Item {
    id: root
    property var openTopics: ["start"]
    property var setup: null
    property string supportPage: "https://tevo.ca/apps/corvane-lumbra/support/"
    signal openExtensionSettings()
    implicitWidth: 600
    implicitHeight: 660

    function isOpen(id) { return openTopics.indexOf(id) >= 0 }
    function toggleTopic(id) {
        openTopics = isOpen(id) ? openTopics.filter(t => t !== id) : openTopics.concat([id])
    }
    function runAction(action) {
        if (action === "extension")
            openExtensionSettings()
        else if (action === "helper" && setup)
            setup.setUpHelper()
        else if (action === "support" && /^https:\/\/[^/]+\/apps\/corvane-lumbra\/support\/$/.test(supportPage))
            Qt.openUrlExternally(supportPage)
    }

    function topics() {
        const p = (en, fr, es) => Texts.pick(en, fr, es)
        const name = appDisplayName
        return [
        { id: "start", symbol: "externaldrive.fill.badge.checkmark", colors: Theme.mintPalette,
          title: p("Using a drive", "Utiliser un disque", "Usar un disco"),
          text: p("Plug in a drive formatted for Windows (NTFS). It appears in the window and in the file manager like any other drive, and you can open, save, rename and delete files on it. Always eject it before unplugging: the window tells you when it is safe. With the system tray icon on, minimising the window tucks the app away in the system tray; “Open " + name + "” in the tray’s menu brings it back. A hard disk that goes to sleep and makes you wait can be kept awake: open the drive’s panel and switch on “Keep this drive awake”. The switch is not shown for USB sticks, memory cards and SSDs, which do not spin down.",
                  "Branchez un disque formaté pour Windows (NTFS). Il apparaît dans la fenêtre et dans le gestionnaire de fichiers comme n’importe quel disque, et vous pouvez y ouvrir, enregistrer, renommer et supprimer des fichiers. Éjectez-le toujours avant de le débrancher : la fenêtre vous indique quand c’est sûr. Avec l’icône de la zone de notification activée, réduire la fenêtre range l’app dans la zone de notification ; « Ouvrir " + name + " » dans son menu la fait revenir. Un disque dur qui se met en veille et vous fait attendre peut rester éveillé : ouvrez le panneau du disque et activez « Garder ce disque éveillé ». Le commutateur n’apparaît pas pour les clés USB, les cartes mémoire et les SSD, qui ne s’arrêtent pas de tourner.",
                  "Conecte un disco formateado para Windows (NTFS). Aparece en la ventana y en el gestor de archivos como cualquier otro disco, y puede abrir, guardar, renombrar y eliminar archivos en él. Expúlselo siempre antes de desconectarlo: la ventana le indica cuándo es seguro. Con el icono de la bandeja del sistema activado, minimizar la ventana guarda la app en la bandeja del sistema; «Abrir " + name + "» en su menú la trae de vuelta. Un disco duro que se duerme y le hace esperar puede mantenerse despierto: abra el panel del disco y active «Mantener este disco activo». El interruptor no se muestra para memorias USB, tarjetas de memoria y SSD, que no dejan de girar."),
          steps: [] },
        { id: "extension", symbol: "puzzlepiece.extension.fill", colors: Theme.skyPalette,
          title: p("The drive does not appear, or “Enable the extension”", "Le disque n’apparaît pas, ou « Activer l’extension »",
                   "El disco no aparece, o «Activar la extensión»"),
          text: p("Linux lets " + name + " handle NTFS drives only once its file system extension is switched on. You do this once.",
                  "Linux ne laisse " + name + " gérer les disques NTFS qu’une fois son extension de système de fichiers activée. Vous le faites une fois.",
                  "Linux solo deja que " + name + " gestione los discos NTFS cuando su extensión del sistema de archivos está activada. Se hace una vez."),
          steps: [p("Click the pill at the top of the main window, or the button below: the set-up wizard opens at the extension step.",
                    "Cliquez sur la pastille en haut de la fenêtre principale, ou sur le bouton ci-dessous : l’assistant de configuration s’ouvre à l’étape de l’extension.",
                    "Haga clic en la pastilla de la parte superior de la ventana principal, o en el botón de abajo: el asistente de configuración se abre en el paso de la extensión."),
                  p("Click “Switch on the extension”.", "Cliquez sur « Activer l’extension ».", "Haga clic en «Activar la extensión»."),
                  p("If the page says that FUSE or corvanefs is missing, install the fuse3 package or the application’s corvanefs, then come back.",
                    "Si la page indique que FUSE ou corvanefs manque, installez le paquet fuse3 ou le corvanefs de l’application, puis revenez.",
                    "Si la página indica que falta FUSE o corvanefs, instale el paquete fuse3 o el corvanefs de la aplicación y vuelva."),
                  p("Unplug the drive and plug it back in.", "Débranchez le disque et rebranchez-le.", "Desconecte el disco y vuelva a conectarlo.")],
          buttonTitle: p("Open the extension step", "Ouvrir l’étape de l’extension", "Abrir el paso de la extensión"), action: "extension" },
        { id: "readonly", symbol: "lock.fill", colors: Theme.amberPalette,
          title: p("A drive is read-only", "Un disque est en lecture seule", "Un disco está en solo lectura"),
          text: p("The card of the drive says why. The usual reasons: the small padlock on the card is closed (click it to allow writing again); Windows was hibernated or shut down with Fast Startup on that drive (start Windows and shut it down completely); the drive needs to be checked in Windows (chkdsk).",
                  "La carte du disque indique pourquoi. Les raisons habituelles : le petit cadenas de la carte est fermé (cliquez dessus pour autoriser de nouveau l’écriture) ; Windows a été mis en veille prolongée ou arrêté avec le démarrage rapide sur ce disque (démarrez Windows et arrêtez-le complètement) ; le disque doit être vérifié dans Windows (chkdsk).",
                  "La tarjeta del disco indica por qué. Las razones habituales: el pequeño candado de la tarjeta está cerrado (haga clic en él para volver a permitir la escritura); Windows se hibernó o se apagó con el inicio rápido en ese disco (inicie Windows y apáguelo por completo); el disco debe comprobarse en Windows (chkdsk)."),
          steps: [] },
        { id: "tools", symbol: "wrench.and.screwdriver.fill", colors: Theme.violetPalette,
          title: p("What the tools do", "À quoi servent les outils", "Para qué sirven las herramientas"),
          text: p("Copy & Verify copies files and reads every one back to prove the copy is identical; it can keep the folder structure, move instead of copy, and save a job to run again, every day or when its drive is plugged in; its Two-way sync keeps two folders the same (see “Two-way sync” below). Encrypt locks files in a password-protected vault. Speed test measures how fast a drive reads and writes. Erase free space overwrites the empty part of a drive so deleted files cannot be recovered. Analyze finds the biggest files, duplicates and junk, and compares two folders.",
                  "Copier et vérifier copie des fichiers et relit chacun d’eux pour prouver que la copie est identique ; il peut garder l’arborescence, déplacer au lieu de copier et enregistrer une tâche à relancer chaque jour ou quand son disque est branché ; sa synchronisation garde deux dossiers identiques (voir « Synchronisation » plus bas). Chiffrer enferme des fichiers dans un coffre protégé par mot de passe. Test de vitesse mesure la vitesse de lecture et d’écriture d’un disque. Effacer l’espace libre réécrit la partie vide d’un disque pour que les fichiers supprimés ne puissent pas être récupérés. Analyser trouve les plus gros fichiers, les doublons et les fichiers inutiles, et compare deux dossiers.",
                  "Copiar y verificar copia archivos y vuelve a leer cada uno para comprobar que la copia es idéntica; puede conservar la estructura de carpetas, mover en lugar de copiar y guardar una tarea para repetirla cada día o cuando se conecte su disco; su sincronización mantiene dos carpetas iguales (vea «Sincronización» más abajo). Cifrar guarda archivos en una caja fuerte protegida con contraseña. Prueba de velocidad mide lo rápido que un disco lee y escribe. Borrar espacio libre sobrescribe la parte vacía de un disco para que los archivos eliminados no se puedan recuperar. Analizar encuentra los archivos más grandes, los duplicados y los archivos inútiles, y compara dos carpetas."),
          steps: [] },
        { id: "sync", symbol: "arrow.triangle.2.circlepath", colors: Theme.violetPalette,
          title: p("Two-way sync", "Synchronisation", "Sincronización"),
          text: p("Copy & Verify ▸ Two-way sync makes two folders hold the same files, for example a folder on this computer and one on a drive you also use on a PC. Choose the two folders and click Preview: nothing is changed until you have seen the list and clicked Synchronise. New and changed files are copied to the other side. A file you deleted on one side is not erased on the other: it is moved there to a folder named “Corvane Sync Trash”, which you empty yourself. A file changed on both sides is kept in both versions; the older one gets the date in its name. Names that differ only by upper and lower case count as the same file, as they do on Windows drives. If the preview would move most of the files to the sync trash, it asks you to check both folders first: that is what an emptied folder, or the wrong drive, looks like. A sync saved as a preset can run every day or when its drive is plugged in; it then stops and tells you whenever such a check is needed.",
                  "Copier et vérifier ▸ Synchronisation fait contenir les mêmes fichiers à deux dossiers, par exemple un dossier de cet ordinateur et un autre sur un disque que vous utilisez aussi sur un PC. Choisissez les deux dossiers et cliquez sur Aperçu : rien ne change tant que vous n’avez pas vu la liste et cliqué sur Synchroniser. Les fichiers nouveaux et modifiés sont copiés de l’autre côté. Un fichier supprimé d’un côté n’est pas effacé de l’autre : il y est déplacé dans un dossier nommé « Corvane Sync Trash », que vous videz vous-même. Un fichier modifié des deux côtés est gardé dans ses deux versions ; la plus ancienne reçoit la date dans son nom. Les noms qui ne diffèrent que par les majuscules et minuscules comptent comme le même fichier, comme sur les disques Windows. Si l’aperçu devait déplacer la plupart des fichiers vers la corbeille de synchronisation, il vous demande d’abord de vérifier les deux dossiers : c’est à cela que ressemble un dossier vidé, ou le mauvais disque. Une synchronisation enregistrée comme préréglage peut tourner chaque jour ou quand son disque est branché ; elle s’arrête alors et vous prévient chaque fois qu’une telle vérification est nécessaire.",
                  "Copiar y verificar ▸ Sincronización hace que dos carpetas tengan los mismos archivos, por ejemplo una carpeta de este ordenador y otra en un disco que también usa en un PC. Elija las dos carpetas y haga clic en Vista previa: nada cambia hasta que haya visto la lista y hecho clic en Sincronizar. Los archivos nuevos y modificados se copian al otro lado. Un archivo que eliminó en un lado no se borra en el otro: se mueve allí a una carpeta llamada «Corvane Sync Trash», que usted vacía. Un archivo modificado en ambos lados se conserva en sus dos versiones; la más antigua lleva la fecha en su nombre. Los nombres que solo difieren en mayúsculas y minúsculas cuentan como el mismo archivo, como en los discos de Windows. Si la vista previa fuera a mover la mayoría de los archivos a la papelera de sincronización, le pide primero que revise las dos carpetas: así se ve una carpeta vaciada, o el disco equivocado. Una sincronización guardada como ajuste puede ejecutarse cada día o cuando se conecta su disco; entonces se detiene y le avisa cada vez que hace falta esa revisión."),
          steps: [] },
        { id: "bitlocker", symbol: "lock.shield.fill", colors: Theme.amberPalette,
          title: p("BitLocker drives", "Disques BitLocker", "Discos BitLocker"),
          text: p("A drive protected with BitLocker (the drive encryption of Windows) shows as “Locked (BitLocker)”. Click it, then Unlock, and type its password or its 48-digit recovery key (the key Windows showed, printed or saved to your Microsoft account when BitLocker was switched on). You can keep the password in the desktop’s password store; it is then used only after you confirm with your own password. The drive opens read-only: writing to BitLocker drives is experimental and is switched on in Settings ▸ Disk tools, for drives whose content you also have elsewhere. A drive tied only to the security chip (TPM) of a PC, with no password and no recovery key, can be opened on that PC alone. A drive that was still being encrypted when it left Windows is read-only. Only BitLocker drives formatted as NTFS are opened, not those formatted as exFAT or FAT32. Unlocking needs the helper (see the topic on the helper). The disk tools (Defragment, Rescue, Clone) do not work inside a locked BitLocker drive.",
                  "Un disque protégé par BitLocker (le chiffrement de disque de Windows) apparaît comme « Verrouillé (BitLocker) ». Cliquez dessus, puis sur Déverrouiller, et tapez son mot de passe ou sa clé de récupération de 48 chiffres (la clé que Windows a affichée, imprimée ou enregistrée dans votre compte Microsoft quand BitLocker a été activé). Vous pouvez garder le mot de passe dans le trousseau du bureau ; il n’est alors utilisé qu’après confirmation avec votre propre mot de passe. Le disque s’ouvre en lecture seule : l’écriture sur les disques BitLocker est expérimentale et s’active dans Réglages ▸ Outils disque, pour des disques dont vous avez aussi le contenu ailleurs. Un disque lié seulement à la puce de sécurité (TPM) d’un PC, sans mot de passe ni clé de récupération, ne s’ouvre que sur ce PC. Un disque dont le chiffrement n’était pas terminé quand il a quitté Windows est en lecture seule. Seuls les disques BitLocker formatés en NTFS sont ouverts, pas ceux en exFAT ou FAT32. Le déverrouillage demande l’assistant (voir la question sur l’assistant). Les outils disque (Défragmenter, Secours, Cloner) ne fonctionnent pas dans un disque BitLocker verrouillé.",
                  "Un disco protegido con BitLocker (el cifrado de discos de Windows) aparece como «Bloqueado (BitLocker)». Haga clic en él, luego en Desbloquear, y escriba su contraseña o su clave de recuperación de 48 dígitos (la clave que Windows mostró, imprimió o guardó en su cuenta de Microsoft al activar BitLocker). Puede guardar la contraseña en el depósito de contraseñas del escritorio; entonces solo se usa después de que confirme con su propia contraseña. El disco se abre en solo lectura: escribir en discos BitLocker es experimental y se activa en Ajustes ▸ Herramientas de disco, para discos cuyo contenido también tenga en otro lugar. Un disco ligado solo al chip de seguridad (TPM) de un PC, sin contraseña ni clave de recuperación, solo se abre en ese PC. Un disco cuyo cifrado no había terminado cuando salió de Windows queda en solo lectura. Solo se abren los discos BitLocker formateados en NTFS, no los formateados en exFAT o FAT32. Desbloquear necesita el asistente (vea la pregunta sobre el asistente). Las herramientas de disco (Desfragmentar, Rescate, Clonar) no funcionan dentro de un disco BitLocker bloqueado."),
          steps: [] },
        { id: "diskaccess", symbol: "lock.shield.fill", colors: Theme.amberPalette,
          title: p("Format, Defragment or Clone says it was not allowed", "Formater, Défragmenter ou Cloner indique que ce n’est pas permis",
                   "Formatear, Desfragmentar o Clonar indica que no está permitido"),
          text: p("These tools work on a disk directly, through the privileged helper, which admits only root and the members of its group (named in /etc/corvane/helper.conf). You do this once. Reading and writing drives does not need it.",
                  "Ces outils travaillent directement sur un disque, par l’assistant privilégié, qui n’admet que root et les membres de son groupe (nommé dans /etc/corvane/helper.conf). Vous le faites une fois. La lecture et l’écriture des disques n’en ont pas besoin.",
                  "Estas herramientas trabajan directamente en un disco, mediante el asistente privilegiado, que solo admite a root y a los miembros de su grupo (indicado en /etc/corvane/helper.conf). Se hace una vez. Leer y escribir discos no lo necesita."),
          steps: [p("Ask an administrator to add your account to the helper’s group (adduser).",
                    "Demandez à un administrateur d’ajouter votre compte au groupe de l’assistant (adduser).",
                    "Pida a un administrador que añada su cuenta al grupo del asistente (adduser)."),
                  p("Log out and back in, so that your session has the group.",
                    "Fermez la session et rouvrez-la, pour que votre session ait le groupe.",
                    "Cierre la sesión y vuelva a iniciarla, para que su sesión tenga el grupo."),
                  p("Set the helper up if it is not running, then run the tool again.",
                    "Configurez l’assistant s’il ne tourne pas, puis relancez l’outil.",
                    "Configure el asistente si no funciona y vuelva a ejecutar la herramienta.")],
          buttonTitle: p("Open the set-up wizard", "Ouvrir la configuration initiale", "Abrir la configuración inicial"), action: "extension" },
        { id: "touchid", symbol: "touchid", colors: Theme.skyPalette,
          title: p("Run the disk tools through the helper", "Faire passer les outils disque par l’assistant",
                   "Usar el asistente para las herramientas de disco"),
          text: p("The disk tools (Format, Defragment, Clone, Rescue, erasing a whole disk, unlocking a BitLocker drive) need administrator rights. Set up the app’s background helper once, and from then on they go through it. Until then each run starts a privileged program with pkexec, which asks for the administrator password.",
                  "Les outils disque (Formater, Défragmenter, Cloner, Secours, effacer un disque entier, déverrouiller un disque BitLocker) demandent les droits d’administrateur. Configurez une fois l’assistant d’arrière-plan de l’app, et ils passent ensuite par lui. Jusque-là, chaque opération lance un programme privilégié avec pkexec, qui demande le mot de passe administrateur.",
                  "Las herramientas de disco (Formatear, Desfragmentar, Clonar, Rescate, borrar un disco completo, desbloquear un disco BitLocker) necesitan derechos de administrador. Configure una vez el asistente en segundo plano de la app y desde entonces pasan por él. Hasta entonces cada operación inicia un programa privilegiado con pkexec, que pide la contraseña de administrador."),
          steps: [p("Click “Set up the helper” below, or in Settings ▸ Disk tools.",
                    "Cliquez sur « Configurer l’assistant » ci-dessous, ou dans Réglages ▸ Outils disque.",
                    "Haga clic en «Configurar el asistente» abajo, o en Ajustes ▸ Herramientas de disco."),
                  p("Confirm with the administrator password when you are asked.",
                    "Confirmez avec le mot de passe administrateur quand il est demandé.",
                    "Confirme con la contraseña de administrador cuando se le pida."),
                  p("With systemd this enables the service “corvane-helper.socket”; without it the helper is started directly.",
                    "Avec systemd, cela active le service « corvane-helper.socket » ; sans lui, l’assistant est lancé directement.",
                    "Con systemd, esto activa el servicio «corvane-helper.socket»; sin él, el asistente se inicia directamente."),
                  p("If the status line of " + name + " reads “Helper: not found”, install the helper first (/usr/lib/corvane/veskal).",
                    "Si la ligne d’état de " + name + " indique « Assistant : not found », installez d’abord l’assistant (/usr/lib/corvane/veskal).",
                    "Si la línea de estado de " + name + " indica «Asistente: not found», instale primero el asistente (/usr/lib/corvane/veskal).")],
          buttonTitle: p("Set up the helper", "Configurer l’assistant", "Configurar el asistente"), action: "helper" },
        { id: "defrag", symbol: "square.stack.3d.up.fill", colors: Theme.skyPalette,
          title: p("Reading the Defragment map", "Lire la carte de défragmentation", "Leer el mapa de desfragmentación"),
          text: p("Each block is a slice of the drive. Blue: files in good shape. Red: files stored in many pieces. Yellow: where a file is being written right now. Green: files put back in one piece during this run. Purple: the drive’s file table. Grey: free space. On a drive that is mostly empty the map zooms in on the part that holds data, and says so under the legend. Defragmenting helps hard disks; on SSDs and USB sticks it brings little.",
                  "Chaque bloc est une tranche du disque. Bleu : fichiers en bon état. Rouge : fichiers rangés en nombreux morceaux. Jaune : là où un fichier est en cours d’écriture. Vert : fichiers remis d’un seul tenant pendant cette opération. Violet : la table des fichiers du disque. Gris : espace libre. Sur un disque presque vide, la carte zoome sur la partie qui contient des données et le signale sous la légende. La défragmentation aide les disques durs ; sur les SSD et les clés USB, elle apporte peu.",
                  "Cada bloque es una porción del disco. Azul: archivos en buen estado. Rojo: archivos guardados en muchas partes. Amarillo: donde se está escribiendo un archivo ahora mismo. Verde: archivos reunidos en una sola parte durante esta operación. Morado: la tabla de archivos del disco. Gris: espacio libre. En un disco casi vacío el mapa se acerca a la parte que contiene datos, y lo indica bajo la leyenda. Desfragmentar ayuda a los discos duros; en los SSD y las memorias USB aporta poco."),
          steps: [] },
        { id: "rescue", symbol: "cross.case.fill", colors: Theme.greenPalette,
          title: p("Getting deleted files back", "Retrouver des fichiers supprimés", "Recuperar archivos eliminados"),
          text: p("Stop using the drive as soon as you notice: every new file written to it can land on what you want back. Open Rescue ▸ Recover deleted files. “Look for deleted files” reads the drive’s file table: it takes seconds and returns files with their names, as long as their entry was not reused. If that is not enough, or the drive was formatted, “Deep scan” reads the whole drive and recognises files by their content: photos (JPEG, PNG, GIF, TIFF and camera RAW), PDF, Office documents old and new, RTF, ZIP, 7z and RAR archives, music (MP3, WAV) and videos (MP4, MOV, AVI). It is slower, the files come back without names, and those that were stored in several pieces come back damaged. A map shows what was read and where files were found, and Stop keeps what was found so far. The list shows the folder each file was in, and “Put files back in their folders” recreates those folders where you save. Files macOS and Windows leave behind (Spotlight, Recycle Bin records) are hidden unless you tick “Show system leftovers”. Very large or very fragmented files, whose description spans several entries of the file table, are recovered only when every part of that description is still intact. Recovered files are always saved to another disk. The deep scan also works on drives that are not NTFS (memory cards, exFAT or FAT32 sticks, Mac disks): there it lists the files still on the drive along with the deleted ones. The same Rescue tool can check an NTFS drive and repair what it finds.",
                  "Cessez d’utiliser le disque dès que vous vous en apercevez : chaque nouveau fichier écrit peut recouvrir ce que vous voulez retrouver. Ouvrez Secours ▸ Récupérer des fichiers supprimés. « Chercher les fichiers supprimés » lit la table des fichiers du disque : cela prend quelques secondes et rend les fichiers avec leur nom, tant que leur entrée n’a pas été réutilisée. Si cela ne suffit pas, ou si le disque a été formaté, « Analyse approfondie » lit tout le disque et reconnaît les fichiers à leur contenu : photos (JPEG, PNG, GIF, TIFF et RAW d’appareil photo), PDF, documents Office anciens et récents, RTF, archives ZIP, 7z et RAR, musique (MP3, WAV) et vidéos (MP4, MOV, AVI). C’est plus lent, les fichiers reviennent sans nom, et ceux qui étaient rangés en plusieurs morceaux reviennent abîmés. Une carte montre ce qui a été lu et où des fichiers ont été trouvés, et Arrêter garde ce qui a été trouvé jusque-là. La liste indique le dossier de chaque fichier, et « Remettre les fichiers dans leurs dossiers » recrée ces dossiers là où vous enregistrez. Les fichiers que macOS et Windows laissent derrière eux (Spotlight, fiches de la Corbeille) sont masqués sauf si vous cochez « Afficher les résidus système ». Les fichiers très grands ou très fragmentés, dont la description occupe plusieurs entrées de la table des fichiers, ne sont récupérés que si chaque partie de cette description est encore intacte. Les fichiers récupérés sont toujours enregistrés sur un autre disque. L’analyse approfondie fonctionne aussi sur des disques qui ne sont pas en NTFS (cartes mémoire, clés exFAT ou FAT32, disques Mac) : elle y liste les fichiers encore présents avec les fichiers supprimés. Le même outil Secours peut vérifier un disque NTFS et réparer ce qu’il trouve.",
                  "Deje de usar el disco en cuanto lo note: cada archivo nuevo que se escriba puede caer sobre lo que quiere recuperar. Abra Rescate ▸ Recuperar archivos eliminados. «Buscar archivos eliminados» lee la tabla de archivos del disco: tarda segundos y devuelve los archivos con su nombre, siempre que su entrada no se haya reutilizado. Si no basta, o el disco se formateó, «Análisis profundo» lee todo el disco y reconoce los archivos por su contenido: fotos (JPEG, PNG, GIF, TIFF y RAW de cámara), PDF, documentos de Office antiguos y nuevos, RTF, archivos ZIP, 7z y RAR, música (MP3, WAV) y vídeos (MP4, MOV, AVI). Es más lento, los archivos vuelven sin nombre y los que estaban guardados en varias partes vuelven dañados. Un mapa muestra lo que se leyó y dónde se encontraron archivos, y Detener conserva lo encontrado hasta el momento. La lista muestra la carpeta de cada archivo, y «Volver a poner los archivos en sus carpetas» recrea esas carpetas donde usted guarda. Los archivos que macOS y Windows dejan atrás (Spotlight, registros de la Papelera de reciclaje) se ocultan salvo que marque «Mostrar restos del sistema». Los archivos muy grandes o muy fragmentados, cuya descripción ocupa varias entradas de la tabla de archivos, solo se recuperan si todas las partes de esa descripción siguen intactas. Los archivos recuperados siempre se guardan en otro disco. El análisis profundo también funciona en discos que no son NTFS (tarjetas de memoria, memorias exFAT o FAT32, discos de Mac): allí lista los archivos que siguen en el disco junto con los eliminados. La misma herramienta Rescate puede comprobar un disco NTFS y reparar lo que encuentre."),
          steps: [] },
        { id: "partition", symbol: "square.split.2x1.fill", colors: Theme.amberPalette,
          title: p("Formatting, partitions and erasing a whole disk", "Formatage, partitions et effacement d’un disque entier",
                   "Formatear, particiones y borrar un disco completo"),
          text: p("Format erases a disk or one partition and prepares it as NTFS, exFAT, FAT32, APFS or Mac OS Extended. With a whole disk selected, switch on “Split the disk into several partitions” to create two to four partitions, each with its own name, format and size: splitting erases the whole disk. The picture “On this disk now” shows the partitions a disk already has; Reformat and Delete next to one of them act on that partition alone and leave the others as they are. A partition cannot be resized while keeping its files: copy them elsewhere first. To make sure nothing can ever be recovered from a drive you sell or give away, use Erase free space ▸ The whole disk: it overwrites everything with zeroes or with random data, can read the disk back to prove it, and then offers to format it. The disk tools work on external drives only. If a drive is unplugged or stops answering in the middle of one, the tool says “drive disconnected” and stops.",
                  "Formater efface un disque ou une partition et le prépare en NTFS, exFAT, FAT32, APFS ou Mac OS étendu. Avec un disque entier sélectionné, activez « Diviser le disque en plusieurs partitions » pour créer deux à quatre partitions, chacune avec son nom, son format et sa taille : la division efface tout le disque. L’image « Sur ce disque actuellement » montre les partitions qu’un disque a déjà ; Reformater et Supprimer à côté de l’une d’elles n’agissent que sur cette partition et laissent les autres telles quelles. Une partition ne peut pas être redimensionnée en gardant ses fichiers : copiez-les d’abord ailleurs. Pour que rien ne puisse jamais être récupéré d’un disque que vous vendez ou donnez, utilisez Effacer l’espace libre ▸ Le disque entier : il réécrit tout avec des zéros ou des données aléatoires, peut relire le disque pour le prouver, puis propose de le formater. Les outils disque ne fonctionnent que sur des disques externes. Si un disque est débranché ou ne répond plus pendant l’un d’eux, l’outil indique « disque déconnecté » et s’arrête.",
                  "Formatear borra un disco o una partición y lo prepara como NTFS, exFAT, FAT32, APFS o Mac OS Plus. Con un disco completo seleccionado, active «Dividir el disco en varias particiones» para crear de dos a cuatro particiones, cada una con su nombre, formato y tamaño: dividir borra todo el disco. La imagen «En este disco ahora» muestra las particiones que ya tiene un disco; Reformatear y Eliminar junto a una de ellas actúan solo sobre esa partición y dejan las demás como están. Una partición no se puede redimensionar conservando sus archivos: cópielos antes a otro lugar. Para asegurarse de que nunca se pueda recuperar nada de un disco que vende o regala, use Borrar espacio libre ▸ Todo el disco: lo sobrescribe todo con ceros o con datos aleatorios, puede releer el disco para demostrarlo y luego ofrece formatearlo. Las herramientas de disco solo funcionan con discos externos. Si un disco se desconecta o deja de responder en medio de una, la herramienta indica «disco desconectado» y se detiene."),
          steps: [] },
        { id: "more", symbol: "envelope.fill", colors: Theme.slatePalette,
          title: p("More help", "Plus d’aide", "Más ayuda"),
          text: p("The support page holds the full list of questions and answers. You can also write to support from there: say which Linux distribution and version you use and, when a drive is concerned, its size and how it was formatted.",
                  "La page de soutien contient la liste complète des questions et réponses. Vous pouvez aussi y écrire au soutien : indiquez votre distribution Linux et sa version et, quand un disque est en cause, sa taille et la façon dont il a été formaté.",
                  "La página de soporte contiene la lista completa de preguntas y respuestas. También puede escribir al soporte desde allí: indique qué distribución de Linux y qué versión usa y, cuando se trate de un disco, su tamaño y cómo se formateó."),
          steps: [],
          buttonTitle: p("Open the support page", "Ouvrir la page de soutien", "Abrir la página de soporte"), action: "support" },
        ]
    }

    Rectangle { anchors.fill: parent; color: Theme.dark ? "#15172A" : "#F5F6FB" }

    ScrollView {
        id: scroller
        objectName: "helpScroll"
        anchors.fill: parent
        contentWidth: availableWidth
        contentHeight: column.implicitHeight + 44
        ScrollBar.vertical.policy: ScrollBar.AsNeeded
        Column {
            id: column
            x: 22; y: 22
            width: scroller.availableWidth - 44
            spacing: 12
            Item {
                width: parent.width
                height: Math.max(mark.height, heading.implicitHeight) + 4
                AppMark { id: mark; size: 40; appeared: true }
                Column {
                    id: heading
                    anchors.left: mark.right; anchors.leftMargin: 12
                    anchors.verticalCenter: mark.verticalCenter
                    spacing: 2
                    Text {
                        objectName: "helpTitle"
                        text: Texts.language < 0 ? "" : Texts.pick(appDisplayName + " Help", "Aide de " + appDisplayName, "Ayuda de " + appDisplayName)
                        color: Theme.primary
                        font.pointSize: 0.75 * 22; font.weight: Font.Black; font.family: Theme.roundedFamily
                    }
                    Text {
                        text: Texts.language < 0 ? "" : qsTr("Click a question to open it.")
                        color: Theme.secondary
                        font.pointSize: 0.75 * 12; font.weight: Font.Medium; font.family: Theme.roundedFamily
                    }
                }
            }
            Repeater {
                model: Texts.language < 0 ? [] : root.topics()
                HelpTopicCard {
                    width: column.width
                    topic: modelData
                    open: root.isOpen(modelData.id)
                    onToggle: root.toggleTopic(modelData.id)
                    onAct: root.runAction(modelData.action)
                }
            }
            Item { width: 1; height: 10 }
        }
    }
}

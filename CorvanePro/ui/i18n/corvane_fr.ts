<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>BitLockerNotice</name>
    <message>
        <source>This drive is protected with BitLocker and tied to the security chip of the PC it comes from. It has no password and no recovery key that could be typed here, so it can only be opened on that PC.</source>
        <translation>Ce disque est protégé par BitLocker et lié à la puce de sécurité du PC dont il provient. Il n’a ni mot de passe ni clé de récupération à saisir ici : il ne peut être ouvert que sur ce PC.</translation>
    </message>
    <message>
        <source>This drive is protected with BitLocker. Unlock it with its password or its 48-digit recovery key to see its files.</source>
        <translation>Ce disque est protégé par BitLocker. Déverrouillez-le avec son mot de passe ou sa clé de récupération à 48 chiffres pour voir ses fichiers.</translation>
    </message>
    <message>
        <source>Unlock…</source>
        <translation>Déverrouiller…</translation>
    </message>
</context>
<context>
    <name>BitLockerUnlockSheet</name>
    <message>
        <source>48 digits, e.g. 123456-123456-…</source>
        <translation>48 chiffres, p. ex. 123456-123456-…</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Checking… this takes a few seconds.</source>
        <translation>Vérification… cela prend quelques secondes.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fermer</translation>
    </message>
    <message>
        <source>Experimental writing to BitLocker drives is switched on (Settings): this drive will be opened for reading and writing. Use it only on a drive whose content you have elsewhere.</source>
        <translation>L’écriture expérimentale sur les disques BitLocker est activée (Réglages) : ce disque sera ouvert en lecture et écriture. À n’utiliser que sur un disque dont vous avez le contenu ailleurs.</translation>
    </message>
    <message>
        <source>Forget the saved one</source>
        <translation>Oublier celui enregistré</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Mot de passe</translation>
    </message>
    <message>
        <source>Recovery key</source>
        <translation>Clé de récupération</translation>
    </message>
    <message>
        <source>Remember it in my keyring (your password to use it)</source>
        <translation>Le garder dans mon trousseau (votre mot de passe pour l’utiliser)</translation>
    </message>
    <message>
        <source>The drive will be opened read-only. Writing to BitLocker drives is experimental and can be switched on in Settings.</source>
        <translation>Le disque sera ouvert en lecture seule. L’écriture sur les disques BitLocker est expérimentale et s’active dans les Réglages.</translation>
    </message>
    <message>
        <source>The recovery key was shown (and could be printed or saved to a Microsoft account) when BitLocker was switched on. Spaces and dashes do not matter.</source>
        <translation>La clé de récupération a été affichée (et pouvait être imprimée ou enregistrée dans un compte Microsoft) à l’activation de BitLocker. Les espaces et les tirets ne comptent pas.</translation>
    </message>
    <message>
        <source>This drive is protected with BitLocker and tied to the security chip of the PC it comes from. It has no password and no recovery key that could be typed here, so it can only be opened on that PC.</source>
        <translation>Ce disque est protégé par BitLocker et lié à la puce de sécurité du PC dont il provient. Il n’a ni mot de passe ni clé de récupération à saisir ici : il ne peut être ouvert que sur ce PC.</translation>
    </message>
    <message>
        <source>Unlock</source>
        <translation>Déverrouiller</translation>
    </message>
    <message>
        <source>Unlock this BitLocker drive</source>
        <translation>Déverrouiller ce disque BitLocker</translation>
    </message>
    <message>
        <source>Unlock with the saved one</source>
        <translation>Déverrouiller avec celui enregistré</translation>
    </message>
</context>
<context>
    <name>BitLockerWriteRow</name>
    <message>
        <source>Allow (experimental)</source>
        <translation>Autoriser (expérimental)</translation>
    </message>
    <message>
        <source>Allow writing to BitLocker drives?</source>
        <translation>Autoriser l’écriture sur les disques BitLocker ?</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>EXPERIMENTAL</source>
        <translation>EXPÉRIMENTAL</translation>
    </message>
    <message>
        <source>Off: unlocked BitLocker drives are opened read-only. On: they can be written, from the next time one is unlocked. This has been tested on test volumes only, not yet against Windows: use it on drives whose content you also have elsewhere.</source>
        <translation>Désactivé : les disques BitLocker déverrouillés sont ouverts en lecture seule. Activé : on peut y écrire, à partir du prochain déverrouillage. Cela n’a été testé que sur des volumes d’essai, pas encore avec Windows : à utiliser sur des disques dont vous avez aussi le contenu ailleurs.</translation>
    </message>
    <message>
        <source>Reading BitLocker drives is the tested part. Writing has not been checked against Windows yet: a mistake could damage the drive’s content. Keep a copy of anything that matters.</source>
        <translation>La lecture des disques BitLocker est la partie testée. L’écriture n’a pas encore été vérifiée avec Windows : une erreur pourrait abîmer le contenu du disque. Gardez une copie de ce qui compte.</translation>
    </message>
    <message>
        <source>The setting could not be saved; nothing was changed.</source>
        <translation>Le réglage n’a pas pu être enregistré ; rien n’a changé.</translation>
    </message>
    <message>
        <source>Write to BitLocker drives</source>
        <translation>Écrire sur les disques BitLocker</translation>
    </message>
</context>
<context>
    <name>CarveMapView</name>
    <message>
        <source>File found</source>
        <translation>Fichier trouvé</translation>
    </message>
    <message>
        <source>In use by current files</source>
        <translation>Occupé par les fichiers actuels</translation>
    </message>
    <message>
        <source>Not read yet</source>
        <translation>Pas encore lu</translation>
    </message>
    <message>
        <source>Old content</source>
        <translation>Ancien contenu</translation>
    </message>
    <message>
        <source>Overwritten</source>
        <translation>Écrasé</translation>
    </message>
    <message>
        <source>Read</source>
        <translation>Lu</translation>
    </message>
    <message>
        <source>Read back and checked</source>
        <translation>Relu et vérifié</translation>
    </message>
</context>
<context>
    <name>ConfirmDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
</context>
<context>
    <name>DiskAccessStep</name>
    <message>
        <source>Allow the disk tools</source>
        <translation>Autorisez les outils disque</translation>
    </message>
    <message>
        <source>Format, Defragment and Clone work on a disk directly, through the privileged helper. Linux allows that only to root and to the members of the helper’s group.</source>
        <translation>Formater, Défragmenter et Cloner travaillent directement sur un disque, par l’assistant privilégié. Linux ne le permet qu’à root et aux membres du groupe de l’assistant.</translation>
    </message>
    <message>
        <source>Helper: </source>
        <translation>Assistant : </translation>
    </message>
    <message>
        <source>Set up the helper</source>
        <translation>Configurer l’assistant</translation>
    </message>
    <message>
        <source>The button enables the system service “corvane-helper.socket” with administrator rights.</source>
        <translation>Le bouton active le service système « corvane-helper.socket » avec les droits d’administrateur.</translation>
    </message>
    <message>
        <source>The helper is running and you may use it.</source>
        <translation>L’assistant tourne et vous pouvez l’utiliser.</translation>
    </message>
    <message>
        <source>The helper’s configuration (/etc/corvane/helper.conf) is missing: install the helper first.</source>
        <translation>La configuration de l’assistant (/etc/corvane/helper.conf) manque : installez d’abord l’assistant.</translation>
    </message>
    <message>
        <source>Waiting for the helper. Reading and writing drives works without it; you can also do this later.</source>
        <translation>En attente de l’assistant. La lecture et l’écriture des disques fonctionnent sans cela ; vous pouvez aussi le faire plus tard.</translation>
    </message>
    <message>
        <source>Without systemd, the button starts the helper directly, as root, with administrator rights.</source>
        <translation>Sans systemd, le bouton lance l’assistant directement, en root, avec les droits d’administrateur.</translation>
    </message>
</context>
<context>
    <name>DiskMenu</name>
    <message>
        <source>Choose…</source>
        <translation>Choisir…</translation>
    </message>
</context>
<context>
    <name>DoneStep</name>
    <message>
        <source>A drive that Windows hibernated, or that needs chkdsk, is mounted read-only and the app explains why.</source>
        <translation>Un disque mis en veille prolongée par Windows, ou à vérifier avec chkdsk, est monté en lecture seule et l’app explique pourquoi.</translation>
    </message>
    <message>
        <source>Drives appear in the file manager like any other drive.</source>
        <translation>Les disques apparaissent dans le gestionnaire de fichiers comme n’importe quel disque.</translation>
    </message>
    <message>
        <source>Drives stay read-only until the extension is switched on. The pill at the top of the window brings you back here.</source>
        <translation>Les disques restent en lecture seule tant que l’extension n’est pas activée. La pastille en haut de la fenêtre vous ramène ici.</translation>
    </message>
    <message>
        <source>Eject before unplugging. The window tells you when it is safe.</source>
        <translation>Éjectez avant de débrancher. La fenêtre vous indique quand c’est sûr.</translation>
    </message>
    <message>
        <source>Plug in an NTFS drive: it shows up in the window, in the system tray and in the file manager.</source>
        <translation>Branchez un disque NTFS : il apparaît dans la fenêtre, dans la zone de notification et dans le gestionnaire de fichiers.</translation>
    </message>
    <message>
        <source>You are all set</source>
        <translation>Tout est prêt</translation>
    </message>
</context>
<context>
    <name>DriveActionRow</name>
    <message>
        <source>Eject</source>
        <translation>Éjecter</translation>
    </message>
    <message>
        <source>Mount read-only</source>
        <translation>Monter en lecture seule</translation>
    </message>
    <message>
        <source>Mount read/write</source>
        <translation>Monter en écriture</translation>
    </message>
    <message>
        <source>Read-only</source>
        <translation>Lecture seule</translation>
    </message>
    <message>
        <source>Rename the drive</source>
        <translation>Renommer le disque</translation>
    </message>
    <message>
        <source>Rename…</source>
        <translation>Renommer…</translation>
    </message>
    <message>
        <source>Show files</source>
        <translation>Afficher les fichiers</translation>
    </message>
    <message>
        <source>Unlock…</source>
        <translation>Déverrouiller…</translation>
    </message>
    <message>
        <source>Unmount</source>
        <translation>Démonter</translation>
    </message>
</context>
<context>
    <name>DriveBanner</name>
    <message>
        <source>Authorize…</source>
        <translation>Autoriser…</translation>
    </message>
    <message>
        <source>Check and repair…</source>
        <translation>Vérifier et réparer…</translation>
    </message>
    <message>
        <source>Dismiss</source>
        <translation>Ignorer</translation>
    </message>
    <message>
        <source>This drive had not been ejected last time. It was checked and repaired when it was mounted. Remember to eject before unplugging.</source>
        <translation>Ce disque n’avait pas été éjecté la dernière fois. Il a été vérifié et réparé au montage. Pensez à éjecter avant de débrancher.</translation>
    </message>
    <message>
        <source>This drive had not been ejected last time. It was checked when it was mounted and nothing needed repair.</source>
        <translation>Ce disque n’avait pas été éjecté la dernière fois. Il a été vérifié au montage et rien n’était à réparer.</translation>
    </message>
</context>
<context>
    <name>DriveCard</name>
    <message>
        <source> free of </source>
        <translation> libres sur </translation>
    </message>
    <message>
        <source>Click to protect this drive from changes (read-only). It applies from the next mount.</source>
        <translation>Cliquez pour protéger ce disque des modifications (lecture seule). Cela s’applique au prochain montage.</translation>
    </message>
    <message>
        <source>Eject</source>
        <translation>Éjecter</translation>
    </message>
    <message>
        <source>Mount</source>
        <translation>Monter</translation>
    </message>
    <message>
        <source>Needs your attention — click for details</source>
        <translation>À vérifier — cliquez pour les détails</translation>
    </message>
    <message>
        <source>Protected: this drive is read-only. Click to allow writing. It applies from the next mount.</source>
        <translation>Protégé : ce disque est en lecture seule. Cliquez pour autoriser l’écriture. Cela s’applique au prochain montage.</translation>
    </message>
    <message>
        <source>Show files</source>
        <translation>Afficher les fichiers</translation>
    </message>
    <message>
        <source>Unlock…</source>
        <translation>Déverrouiller…</translation>
    </message>
</context>
<context>
    <name>DriveDetailView</name>
    <message>
        <source> checks the whole volume and repairs what an interrupted write can leave behind. If everything is in order it opens the volume for reading and writing, and the mark is cleared when you eject it. If it finds damage it does not repair, the volume stays read-only and nothing is changed: use “chkdsk /f” on Windows.</source>
        <translation> vérifie tout le volume et répare ce qu’une écriture interrompue peut laisser. Si tout est en ordre, le volume s’ouvre en lecture et écriture, et la marque est effacée à l’éjection. S’il trouve des dommages qu’il ne répare pas, le volume reste en lecture seule et rien n’est modifié : utilisez « chkdsk /f » sous Windows.</translation>
    </message>
    <message>
        <source>Always mount this drive read-only</source>
        <translation>Toujours monter ce disque en lecture seule</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Check and repair</source>
        <translation>Vérifier et réparer</translation>
    </message>
    <message>
        <source>Check and repair this volume?</source>
        <translation>Vérifier et réparer ce volume ?</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>Connexion</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Périphérique</translation>
    </message>
    <message>
        <source>Eject before unplugging</source>
        <translation>Éjectez avant de débrancher</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>Free</source>
        <translation>Libre</translation>
    </message>
    <message>
        <source>Identifier</source>
        <translation>Identifiant</translation>
    </message>
    <message>
        <source>Keep this drive awake</source>
        <translation>Garder ce disque éveillé</translation>
    </message>
    <message>
        <source>Mounted at</source>
        <translation>Monté sur</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nom</translation>
    </message>
    <message>
        <source>No waiting for it to spin up again. Uses a little more power.</source>
        <translation>Plus d’attente pendant qu’il redémarre. Consomme un peu plus d’énergie.</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Renommer</translation>
    </message>
    <message>
        <source>Rename the drive</source>
        <translation>Renommer le disque</translation>
    </message>
    <message>
        <source>Safe to unplug</source>
        <translation>Peut être débranché</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Taille</translation>
    </message>
    <message>
        <source>Used</source>
        <translation>Utilisé</translation>
    </message>
    <message>
        <source>not mounted</source>
        <translation>non monté</translation>
    </message>
    <message>
        <source>used</source>
        <translation>utilisé</translation>
    </message>
</context>
<context>
    <name>EmptyState</name>
    <message>
        <source>It appears here as soon as the system sees it, ready to read and write.</source>
        <translation>Il apparaît ici dès que le système le détecte, prêt en lecture et écriture.</translation>
    </message>
    <message>
        <source>Plug in an NTFS drive</source>
        <translation>Branchez un disque NTFS</translation>
    </message>
</context>
<context>
    <name>ExtensionPill</name>
    <message>
        <source>File system extension status</source>
        <translation>État de l’extension de système de fichiers</translation>
    </message>
</context>
<context>
    <name>ExtensionStep</name>
    <message>
        <source> handle drives through FUSE once you switch on its file system extension here.</source>
        <translation> gérer les disques par FUSE une fois son extension de système de fichiers activée ici.</translation>
    </message>
    <message>
        <source>FUSE is not available here: /dev/fuse or fusermount3 is missing. Install the fuse3 package.</source>
        <translation>FUSE n’est pas disponible : /dev/fuse ou fusermount3 manque. Installez le paquet fuse3.</translation>
    </message>
    <message>
        <source>File System Extension</source>
        <translation>Extension de système de fichiers</translation>
    </message>
    <message>
        <source>Linux lets </source>
        <translation>Linux laisse </translation>
    </message>
    <message>
        <source>Switch on the extension</source>
        <translation>Activer l’extension</translation>
    </message>
    <message>
        <source>Switch on the file system extension</source>
        <translation>Activez l’extension de système de fichiers</translation>
    </message>
    <message>
        <source>The extension is enabled.</source>
        <translation>L’extension est activée.</translation>
    </message>
    <message>
        <source>The extension’s FUSE host, corvanefs, is not installed. Install it with the application, then come back here.</source>
        <translation>L’hôte FUSE de l’extension, corvanefs, n’est pas installé. Installez-le avec l’application, puis revenez ici.</translation>
    </message>
    <message>
        <source>The switch lets corvanefs mount NTFS drives through FUSE (/dev/fuse, fusermount3).</source>
        <translation>Le commutateur laisse corvanefs monter les disques NTFS par FUSE (/dev/fuse, fusermount3).</translation>
    </message>
    <message>
        <source>Waiting for you to switch it on…</source>
        <translation>En attente de l’activation…</translation>
    </message>
</context>
<context>
    <name>HelpContent</name>
    <message>
        <source>Click a question to open it.</source>
        <translation>Cliquez sur une question pour l’ouvrir.</translation>
    </message>
</context>
<context>
    <name>HelperStatusRow</name>
    <message>
        <source>Format and Defragment ask for the administrator password at every run. To use the helper instead, set it up: </source>
        <translation>Formater et Défragmenter demandent le mot de passe administrateur à chaque fois. Pour passer par l’assistant, configurez-le : </translation>
    </message>
    <message>
        <source>Format and Defragment go through the helper, running in the background.</source>
        <translation>Formater et Défragmenter passent par l’assistant, qui tourne en arrière-plan.</translation>
    </message>
    <message>
        <source>Helper: </source>
        <translation>Assistant : </translation>
    </message>
    <message>
        <source>Set up the helper…</source>
        <translation>Configurer l’assistant…</translation>
    </message>
    <message>
        <source>the system service “corvane-helper.socket” is enabled with administrator rights (pkexec).</source>
        <translation>le service système « corvane-helper.socket » est activé avec les droits d’administrateur (pkexec).</translation>
    </message>
    <message>
        <source>without systemd, the helper is started directly, as root, with administrator rights (pkexec).</source>
        <translation>sans systemd, l’assistant est lancé directement, en root, avec les droits d’administrateur (pkexec).</translation>
    </message>
</context>
<context>
    <name>MenuBarContent</name>
    <message>
        <source>Extension not enabled</source>
        <translation>Extension non activée</translation>
    </message>
    <message>
        <source>No NTFS drive connected</source>
        <translation>Aucun disque NTFS connecté</translation>
    </message>
    <message>
        <source>Open </source>
        <translation>Ouvrir </translation>
    </message>
    <message>
        <source>Read &amp; write is on</source>
        <translation>Lecture et écriture actives</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Réglages</translation>
    </message>
</context>
<context>
    <name>MenuDriveRow</name>
    <message>
        <source> free</source>
        <translation> libres</translation>
    </message>
    <message>
        <source>Eject</source>
        <translation>Éjecter</translation>
    </message>
    <message>
        <source>Mount</source>
        <translation>Monter</translation>
    </message>
    <message>
        <source>Needs attention — open </source>
        <translation>À vérifier — ouvrez </translation>
    </message>
    <message>
        <source>Show files</source>
        <translation>Afficher les fichiers</translation>
    </message>
    <message>
        <source>Unlock…</source>
        <translation>Déverrouiller…</translation>
    </message>
</context>
<context>
    <name>OptionsStep</name>
    <message>
        <source> when I log in</source>
        <translation> à l’ouverture de session</translation>
    </message>
    <message>
        <source>How should drives behave?</source>
        <translation>Comment les disques doivent-ils se comporter ?</translation>
    </message>
    <message>
        <source>Notify me when a drive is ready</source>
        <translation>M’avertir quand un disque est prêt</translation>
    </message>
    <message>
        <source>Notify me when a drive is safe to unplug</source>
        <translation>M’avertir quand un disque peut être débranché</translation>
    </message>
    <message>
        <source>Open </source>
        <translation>Ouvrir </translation>
    </message>
    <message>
        <source>You can change all of this later in Settings.</source>
        <translation>Tout cela reste modifiable dans les Réglages.</translation>
    </message>
</context>
<context>
    <name>OtherDrivesList</name>
    <message>
        <source>Check and repair</source>
        <translation>Vérifier et réparer</translation>
    </message>
    <message>
        <source>Checking…</source>
        <translation>Vérification…</translation>
    </message>
    <message>
        <source>Checking… %1%</source>
        <translation>Vérification… %1&#xa0;%</translation>
    </message>
    <message>
        <source>Dismiss</source>
        <translation>Ignorer</translation>
    </message>
    <message>
        <source>Keep awake</source>
        <translation>Garder éveillé</translation>
    </message>
    <message>
        <source>Other drives</source>
        <translation>Autres disques</translation>
    </message>
    <message>
        <source>System disk</source>
        <translation>Disque système</translation>
    </message>
    <message>
        <source>The system reads and writes these by itself. The Format and Clone tools work on any of them.</source>
        <translation>Le système les lit et les écrit lui-même. Les outils Formater et Cloner fonctionnent avec tous.</translation>
    </message>
    <message>
        <source>Unplugged without ejecting</source>
        <translation>Débranché sans éjection</translation>
    </message>
</context>
<context>
    <name>SettingsContent</name>
    <message>
        <source> in the system tray</source>
        <translation> dans la zone de notification</translation>
    </message>
    <message>
        <source> when I log in</source>
        <translation> à l’ouverture de session</translation>
    </message>
    <message>
        <source>A very fragmented file is rewritten in fewer pieces the first time its size changes, which needs free space for one copy of it.</source>
        <translation>Un fichier très fragmenté est réécrit en moins de morceaux au premier changement de taille, ce qui demande de l’espace libre pour une copie.</translation>
    </message>
    <message>
        <source>Allow writes</source>
        <translation>Autoriser l’écriture</translation>
    </message>
    <message>
        <source>Appearance</source>
        <translation>Apparence</translation>
    </message>
    <message>
        <source>Compressed and encrypted files can be read (compressed) but not modified.</source>
        <translation>Les fichiers compressés et chiffrés peuvent être lus (compressés) mais pas modifiés.</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>Sombre</translation>
    </message>
    <message>
        <source>Disk tools</source>
        <translation>Outils disque</translation>
    </message>
    <message>
        <source>Drives</source>
        <translation>Disques</translation>
    </message>
    <message>
        <source>Drives kept read-only</source>
        <translation>Disques gardés en lecture seule</translation>
    </message>
    <message>
        <source>Good to know</source>
        <translation>Bon à savoir</translation>
    </message>
    <message>
        <source>Keeps the system tray tally, the notifications and the scheduled copy jobs working.</source>
        <translation>Garde actifs le compteur de la zone de notification, les notifications et les copies planifiées.</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Langue</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>Clair</translation>
    </message>
    <message>
        <source>No journal: a drive unplugged without eject is checked and repaired at its next mount, but what was being written at that moment can be lost.</source>
        <translation>Pas de journal : un disque débranché sans éjection est vérifié et réparé au montage suivant, mais ce qui était en cours d’écriture peut être perdu.</translation>
    </message>
    <message>
        <source>None. Open a drive in the main window to protect it from writes.</source>
        <translation>Aucun. Ouvrez un disque dans la fenêtre principale pour le protéger en écriture.</translation>
    </message>
    <message>
        <source>Notifications</source>
        <translation>Notifications</translation>
    </message>
    <message>
        <source>Open </source>
        <translation>Ouvrir </translation>
    </message>
    <message>
        <source>Reduce motion</source>
        <translation>Réduire les animations</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Réglages</translation>
    </message>
    <message>
        <source>Show </source>
        <translation>Afficher </translation>
    </message>
    <message>
        <source>Stops the flowing background, floating drives and tilting cards.</source>
        <translation>Arrête le fond en mouvement, les disques flottants et l’inclinaison des cartes.</translation>
    </message>
    <message>
        <source>System</source>
        <translation>Système</translation>
    </message>
    <message>
        <source>Theme</source>
        <translation>Thème</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sans titre</translation>
    </message>
    <message>
        <source>When a drive is ready</source>
        <translation>Quand un disque est prêt</translation>
    </message>
    <message>
        <source>When a drive is safe to unplug</source>
        <translation>Quand un disque peut être débranché</translation>
    </message>
    <message>
        <source>Windows symbolic links appear as ordinary files and folders; none are created.</source>
        <translation>Les liens symboliques Windows apparaissent comme des fichiers et dossiers ordinaires ; aucun n’est créé.</translation>
    </message>
</context>
<context>
    <name>SettingsWindow</name>
    <message>
        <source>Settings</source>
        <translation>Réglages</translation>
    </message>
</context>
<context>
    <name>SetupWizard</name>
    <message>
        <source>Back</source>
        <translation>Retour</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Continuer</translation>
    </message>
    <message>
        <source>Skip for now</source>
        <translation>Passer pour l’instant</translation>
    </message>
    <message>
        <source>Start using </source>
        <translation>Commencer à utiliser </translation>
    </message>
</context>
<context>
    <name>TopBar</name>
    <message>
        <source>Eject all drives</source>
        <translation>Éjecter tous les disques</translation>
    </message>
    <message>
        <source>Eject the drive</source>
        <translation>Éjecter le disque</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Aide</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Réglages</translation>
    </message>
    <message>
        <source>Two copies of the file system extension are installed</source>
        <translation>Deux copies de l’extension de système de fichiers sont installées</translation>
    </message>
</context>
<context>
    <name>UpdateButton</name>
    <message>
        <source>Update </source>
        <translation>Mise à jour </translation>
    </message>
</context>
<context>
    <name>WelcomeStep</name>
    <message>
        <source>Always eject before unplugging. A drive pulled out without ejecting is checked and repaired the next time, but what was being written can be lost.</source>
        <translation>Éjectez toujours avant de débrancher. Un disque retiré sans éjection est vérifié et réparé la fois suivante, mais ce qui était en cours d’écriture peut être perdu.</translation>
    </message>
    <message>
        <source>As with any disk tool, keep a backup of anything important.</source>
        <translation>Comme avec tout outil de disque, gardez une copie de sauvegarde de ce qui est important.</translation>
    </message>
    <message>
        <source>Read and write Windows NTFS drives on your computer.</source>
        <translation>Lisez et écrivez sur les disques NTFS de Windows depuis votre ordinateur.</translation>
    </message>
    <message>
        <source>Welcome to </source>
        <translation>Bienvenue dans </translation>
    </message>
</context>
<context>
    <name>drive</name>
    <message>
        <source>Untitled</source>
        <translation>Sans titre</translation>
    </message>
</context>
</TS>

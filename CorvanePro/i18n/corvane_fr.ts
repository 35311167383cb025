<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>AppModel</name>
    <message>
        <source>“%1” was unplugged without being ejected</source>
        <translation>« %1 » a été débranché sans être éjecté</translation>
    </message>
    <message>
        <source>Something being written may be incomplete. The next time it is plugged in, %1 checks it or offers to. Use Eject before unplugging.</source>
        <translation>Une écriture en cours a pu rester incomplète. Au prochain branchement, %1 le vérifie ou propose de le faire. Utilisez Éjecter avant de débrancher.</translation>
    </message>
</context>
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
    <name>BitLockerUnlock</name>
    <message>
        <source>That password does not open this drive.</source>
        <translation>Ce mot de passe n’ouvre pas ce disque.</translation>
    </message>
    <message>
        <source>That recovery key does not open this drive.</source>
        <translation>Cette clé de récupération n’ouvre pas ce disque.</translation>
    </message>
    <message>
        <source>The drive could not be unlocked.</source>
        <translation>Le disque n’a pas pu être déverrouillé.</translation>
    </message>
    <message>
        <source>The helper did not return a usable key.</source>
        <translation>L’assistant n’a pas renvoyé de clé utilisable.</translation>
    </message>
    <message>
        <source>This drive needs its password or its recovery key.</source>
        <translation>Ce disque demande son mot de passe ou sa clé de récupération.</translation>
    </message>
    <message>
        <source>unlock the BitLocker drive</source>
        <translation>déverrouiller le disque BitLocker</translation>
    </message>
    <message>
        <source>The password is right, but this BitLocker drive is formatted as exFAT or FAT32, not NTFS. %1 opens BitLocker drives formatted as NTFS.</source>
        <translation>Le mot de passe est bon, mais ce disque BitLocker est formaté en exFAT ou FAT32, pas en NTFS. %1 ouvre les disques BitLocker formatés en NTFS.</translation>
    </message>
    <message>
        <source>The helper did not answer. Check that the %1 helper service (corvane-helper.socket) is enabled and running.</source>
        <translation>L’assistant n’a pas répondu. Vérifiez que le service %1 (corvane-helper.socket) est activé et démarré.</translation>
    </message>
    <message>
        <source>Unlocking needs the %1 helper. Allow it in Settings ▸ Disk tools ▸ “Set up the helper…”, then try again.</source>
        <translation>Le déverrouillage a besoin de l’assistant de %1. Autorisez-le dans Réglages ▸ Outils disque ▸ « Configurer l’assistant… », puis réessayez.</translation>
    </message>
</context>
<context>
    <name>BitLockerUnlockSheet</name>
    <message>
        <source>48 digits, e.g. 123456-123456-…</source>
        <translation>48 chiffres, p. ex. 123456-123456-…</translation>
    </message>
    <message>
        <source>BitLocker protection is suspended on this drive: Windows opens it without asking, and so does %1.</source>
        <translation>La protection BitLocker est suspendue sur ce disque : Windows l’ouvre sans rien demander, et %1 aussi.</translation>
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
    <name>ClonePane</name>
    <message>
        <source>Choose where to save…</source>
        <translation>Choisir l’emplacement…</translation>
    </message>
    <message>
        <source>Clone…</source>
        <translation>Cloner…</translation>
    </message>
    <message>
        <source>Compared with the source</source>
        <translation>Comparé à la source</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Copié</translation>
    </message>
    <message>
        <source>Copy from</source>
        <translation>Copier depuis</translation>
    </message>
    <message>
        <source>Erase it and clone</source>
        <translation>L’effacer et cloner</translation>
    </message>
    <message>
        <source>Every block is copied as it is, so the result is identical whatever the file system: NTFS, exFAT, APFS, Linux. The destination must be at least as large as the source.</source>
        <translation>Chaque bloc est copié tel quel : le résultat est identique quel que soit le système de fichiers (NTFS, exFAT, APFS, Linux). La destination doit être au moins aussi grande que la source.</translation>
    </message>
    <message>
        <source>Everything on the destination will be replaced by a copy of the source. This cannot be undone.</source>
        <translation>Tout le contenu de la destination sera remplacé par une copie de la source. Cette action est irréversible.</translation>
    </message>
    <message>
        <source>No file chosen</source>
        <translation>Aucun fichier choisi</translation>
    </message>
    <message>
        <source>Not copied yet</source>
        <translation>Pas encore copié</translation>
    </message>
    <message>
        <source>Onto</source>
        <translation>Sur</translation>
    </message>
    <message>
        <source>Read the copy back and compare it with the source</source>
        <translation>Relire la copie et la comparer à la source</translation>
    </message>
    <message>
        <source>To an image file</source>
        <translation>Vers un fichier image</translation>
    </message>
    <message>
        <source>To another disk</source>
        <translation>Vers un autre disque</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Enregistrer</translation>
    </message>
    <message>
        <source>Comparing: %1 of %2 checked</source>
        <translation>Comparaison : %1 sur %2 vérifiés</translation>
    </message>
    <message>
        <source>%1 of %2 copied</source>
        <translation>%1 sur %2 copiés</translation>
    </message>
    <message>
        <source>Overwrite “%1”?</source>
        <translation>Écraser « %1 » ?</translation>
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
    <name>CopyEngine</name>
    <message>
        <source>no longer exists</source>
        <translation>n’existe plus</translation>
    </message>
    <message>
        <source>symbolic link not copied</source>
        <translation>lien symbolique non copié</translation>
    </message>
    <message>
        <source>not a regular file</source>
        <translation>pas un fichier ordinaire</translation>
    </message>
    <message>
        <source>the destination is inside this folder</source>
        <translation>la destination se trouve dans ce dossier</translation>
    </message>
    <message>
        <source>the target is the source itself</source>
        <translation>la cible est la source elle-même</translation>
    </message>
    <message>
        <source>another chosen item has the same name</source>
        <translation>un autre élément choisi porte le même nom</translation>
    </message>
</context>
<context>
    <name>CopyFinders</name>
    <message>
        <source>Trash left on the drive</source>
        <translation>Corbeille restée sur le disque</translation>
    </message>
    <message>
        <source>Saved versions of documents</source>
        <translation>Versions enregistrées de documents</translation>
    </message>
    <message>
        <source>System leftovers (rebuilt when needed)</source>
        <translation>Résidus système (recréés au besoin)</translation>
    </message>
    <message>
        <source>Folder view settings and thumbnails</source>
        <translation>Réglages d’affichage et vignettes</translation>
    </message>
    <message>
        <source>Mac companion file</source>
        <translation>Fichier compagnon du Mac</translation>
    </message>
    <message>
        <source>Temporary file</source>
        <translation>Fichier temporaire</translation>
    </message>
</context>
<context>
    <name>CopyForm</name>
    <message>
        <source>Add files and folders…</source>
        <translation>Ajouter fichiers et dossiers…</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Vider</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Copier</translation>
    </message>
    <message>
        <source>Copy and verify</source>
        <translation>Copier et vérifier</translation>
    </message>
    <message>
        <source>Copy into</source>
        <translation>Copier dans</translation>
    </message>
    <message>
        <source>Drop files and folders here</source>
        <translation>Déposez fichiers et dossiers ici</translation>
    </message>
    <message>
        <source>Each item is placed under the same folders it had on its drive.</source>
        <translation>Chaque élément est placé sous les mêmes dossiers que sur son disque.</translation>
    </message>
    <message>
        <source>If a file is already there</source>
        <translation>Si un fichier existe déjà</translation>
    </message>
    <message>
        <source>Keep both</source>
        <translation>Garder les deux</translation>
    </message>
    <message>
        <source>Keep the folder structure of the drive</source>
        <translation>Garder l’arborescence du disque</translation>
    </message>
    <message>
        <source>Move and verify</source>
        <translation>Déplacer et vérifier</translation>
    </message>
    <message>
        <source>Move: remove the originals once verified</source>
        <translation>Déplacer : supprimer les originaux une fois vérifiés</translation>
    </message>
    <message>
        <source>Replace it</source>
        <translation>Le remplacer</translation>
    </message>
    <message>
        <source>Skip it</source>
        <translation>L’ignorer</translation>
    </message>
    <message>
        <source>The destination is inside one of the folders being copied.</source>
        <translation>La destination est dans un des dossiers copiés.</translation>
    </message>
    <message>
        <source>Update if changed</source>
        <translation>Mettre à jour</translation>
    </message>
    <message>
        <source>Update if changed: a backup. Only new and changed files are copied.</source>
        <translation>Mettre à jour : une sauvegarde. Seuls les fichiers nouveaux ou modifiés sont copiés.</translation>
    </message>
    <message>
        <source>Verify after copying: read every file back and compare it with the original (SHA-256)</source>
        <translation>Vérifier après la copie : relire chaque fichier et le comparer à l’original (SHA-256)</translation>
    </message>
    <message>
        <source>or use “Add files and folders…”</source>
        <translation>ou utilisez « Ajouter fichiers et dossiers… »</translation>
    </message>
</context>
<context>
    <name>CopyPane</name>
    <message>
        <source>1 file</source>
        <translation>1 fichier</translation>
    </message>
    <message>
        <source>1 folder</source>
        <translation>1 dossier</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Ajouter</translation>
    </message>
    <message>
        <source>Choose</source>
        <translation>Choisir</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Copier</translation>
    </message>
    <message>
        <source>Copy here</source>
        <translation>Copier ici</translation>
    </message>
    <message>
        <source>Two-way sync</source>
        <translation>Synchronisation</translation>
    </message>
    <message>
        <source>%1 files</source>
        <translation>%1 fichiers</translation>
    </message>
    <message>
        <source>%1 folders</source>
        <translation>%1 dossiers</translation>
    </message>
</context>
<context>
    <name>CopyRuns</name>
    <message>
        <source></source>
        <translation></translation>
    </message>
    <message>
        <source>Copy finished</source>
        <translation>Copie terminée</translation>
    </message>
    <message>
        <source>Copy stopped</source>
        <translation>Copie arrêtée</translation>
    </message>
    <message>
        <source>Every file was read back and is identical (SHA-256).</source>
        <translation>Chaque fichier a été relu et est identique (SHA-256).</translation>
    </message>
    <message>
        <source>Looking at the files…</source>
        <translation>Analyse des fichiers…</translation>
    </message>
    <message>
        <source>The originals were kept, because not every file was copied and verified.</source>
        <translation>Les originaux ont été conservés, car tous les fichiers n’ont pas été copiés et vérifiés.</translation>
    </message>
    <message>
        <source>The originals were removed.</source>
        <translation>Les originaux ont été supprimés.</translation>
    </message>
    <message>
        <source>There was no file to copy.</source>
        <translation>Il n’y avait aucun fichier à copier.</translation>
    </message>
    <message>
        <source>There was no file to copy; 1 empty folder was created.</source>
        <translation>Il n’y avait aucun fichier à copier ; 1 dossier vide a été créé.</translation>
    </message>
    <message>
        <source>Copied %1 files (%2) in %3.</source>
        <translation>%1 fichiers copiés (%2) en %3.</translation>
    </message>
    <message>
        <source>%1 originals could not be removed.</source>
        <translation>%1 originaux n’ont pas pu être supprimés.</translation>
    </message>
    <message>
        <source>Nothing to copy: all %1 files were already there, identical. Nothing was changed.</source>
        <translation>Rien à copier : les %1 fichiers étaient déjà présents, identiques. Rien n’a été modifié.</translation>
    </message>
    <message>
        <source>Nothing to copy: all %1 files were already there. Nothing was changed.</source>
        <translation>Rien à copier : les %1 fichiers étaient déjà présents. Rien n’a été modifié.</translation>
    </message>
    <message>
        <source>There was no file to copy; %1 empty folders were created.</source>
        <translation>Il n’y avait aucun fichier à copier ; %1 dossiers vides ont été créés.</translation>
    </message>
    <message>
        <source>Stopped. %1 files were copied; the one in progress was removed.</source>
        <translation>Arrêtée. %1 fichiers ont été copiés ; celui en cours a été supprimé.</translation>
    </message>
    <message>
        <source>%1 already there, skipped.</source>
        <translation>%1 déjà présents, ignorés.</translation>
    </message>
    <message>
        <source>%1 DIFFER from the original: %2</source>
        <translation>%1 DIFFÈRENT de l’original : %2</translation>
    </message>
    <message>
        <source>%1 not copied: %2</source>
        <translation>%1 non copiés : %2</translation>
    </message>
    <message>
        <source>Looking at the files… %1 found</source>
        <translation>Analyse des fichiers… %1 trouvés</translation>
    </message>
    <message>
        <source>Copying %1 of %2</source>
        <translation>Copie %1 sur %2</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 sur %2</translation>
    </message>
    <message>
        <source>Verifying %1 of %2</source>
        <translation>Vérification %1 sur %2</translation>
    </message>
</context>
<context>
    <name>DefragMapView</name>
    <message>
        <source>Being written</source>
        <translation>En cours d’écriture</translation>
    </message>
    <message>
        <source>Defragmented</source>
        <translation>Défragmenté</translation>
    </message>
    <message>
        <source>File table</source>
        <translation>Table des fichiers</translation>
    </message>
    <message>
        <source>Fragmented</source>
        <translation>Fragmenté</translation>
    </message>
    <message>
        <source>Free</source>
        <translation>Libre</translation>
    </message>
    <message>
        <source>In good shape</source>
        <translation>En bon état</translation>
    </message>
    <message>
        <source>Zoomed in: this shows the %1 of the drive that hold data. The rest of its %2 is empty and left out.</source>
        <translation>Vue agrandie : voici les %1 du disque qui contiennent des données. Le reste de ses %2 est vide et n’est pas affiché.</translation>
    </message>
</context>
<context>
    <name>DefragPane</name>
    <message>
        <source>Defragment…</source>
        <translation>Défragmenter…</translation>
    </message>
    <message>
        <source>Each file stored in many small pieces is rewritten in as few pieces as the free space allows. The drive is unmounted while this runs and mounted again afterwards. Compressed and sparse files are left as they are.</source>
        <translation>Chaque fichier stocké en nombreux petits morceaux est réécrit en aussi peu de morceaux que l’espace libre le permet. Le disque est démonté pendant l’opération, puis remonté. Les fichiers compressés et creux restent tels quels.</translation>
    </message>
    <message>
        <source>NTFS drive</source>
        <translation>Disque NTFS</translation>
    </message>
    <message>
        <source>Worth doing on hard disks. On SSDs and USB sticks it brings little and wears the drive, except to make very fragmented files resizable again.</source>
        <translation>Utile sur les disques durs. Sur les SSD et les clés USB, le gain est faible et le disque s’use, sauf pour rendre à nouveau redimensionnables des fichiers très fragmentés.</translation>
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
    <message>
        <source>Your account is not in the group “%1”: an administrator adds it (adduser), then you log in again.</source>
        <translation>Votre compte n’est pas dans le groupe « %1 » : un administrateur l’y ajoute (adduser), puis vous rouvrez la session.</translation>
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
    <name>DiskMonitor</name>
    <message>
        <source>Mac OS Extended (HFS+)</source>
        <translation>Mac OS étendu (HFS+)</translation>
    </message>
    <message>
        <source>The check found damage that could not be repaired.</source>
        <translation>La vérification a trouvé des dégâts qui n’ont pas pu être réparés.</translation>
    </message>
    <message>
        <source>The drive is in use by another app.</source>
        <translation>Le disque est utilisé par une autre app.</translation>
    </message>
    <message>
        <source>The drive is no longer connected.</source>
        <translation>Le disque n’est plus connecté.</translation>
    </message>
    <message>
        <source>The drive is not mounted.</source>
        <translation>Le disque n’est pas monté.</translation>
    </message>
    <message>
        <source>The system did not allow it.</source>
        <translation>Le système ne l’a pas permis.</translation>
    </message>
    <message>
        <source>The system has no checker for this file system.</source>
        <translation>Le système n’a pas d’outil de vérification pour ce système de fichiers.</translation>
    </message>
    <message>
        <source>The system refused (error %1).</source>
        <translation>Le système a refusé (erreur %1).</translation>
    </message>
    <message>
        <source>Unformatted</source>
        <translation>Non formatée</translation>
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
    <name>Drive</name>
    <message>
        <source>A write to this drive failed. Run “chkdsk /f” on Windows before trusting its contents.</source>
        <translation>Une écriture sur ce disque a échoué. Lancez « chkdsk /f » sous Windows avant de vous fier à son contenu.</translation>
    </message>
    <message>
        <source>BitLocker drives are opened read-only. Writing to them is experimental: it can be switched on in Settings.</source>
        <translation>Les disques BitLocker sont ouverts en lecture seule. L’écriture y est expérimentale : elle s’active dans les Réglages.</translation>
    </message>
    <message>
        <source>Ejecting…</source>
        <translation>Éjection…</translation>
    </message>
    <message>
        <source>Locked (BitLocker)</source>
        <translation>Verrouillé (BitLocker)</translation>
    </message>
    <message>
        <source>Mounted read-only as requested.</source>
        <translation>Monté en lecture seule comme demandé.</translation>
    </message>
    <message>
        <source>Mounting…</source>
        <translation>Montage…</translation>
    </message>
    <message>
        <source>Needs attention</source>
        <translation>À vérifier</translation>
    </message>
    <message>
        <source>Not mounted</source>
        <translation>Non monté</translation>
    </message>
    <message>
        <source>Read &amp; write</source>
        <translation>Lecture et écriture</translation>
    </message>
    <message>
        <source>Read-only</source>
        <translation>Lecture seule</translation>
    </message>
    <message>
        <source>Read-only (system driver)</source>
        <translation>Lecture seule (pilote du système)</translation>
    </message>
    <message>
        <source>The device itself is write-protected.</source>
        <translation>Le périphérique lui-même est protégé en écriture.</translation>
    </message>
    <message>
        <source>This drive was not ejected last time, and the check found damage that only Windows can repair. Nothing was changed. Run “chkdsk /f” on it from Windows.</source>
        <translation>Ce disque n’a pas été éjecté la dernière fois, et la vérification a trouvé des dégâts que seul Windows peut réparer. Rien n’a été modifié. Lancez « chkdsk /f » sous Windows.</translation>
    </message>
    <message>
        <source>This volume is marked as needing a check, usually because it was unplugged without being ejected. It is read-only until it is checked: here with “Check and repair”, or on Windows with “chkdsk /f”.</source>
        <translation>Ce volume est marqué comme devant être vérifié, en général parce qu’il a été débranché sans être éjecté. Il reste en lecture seule jusqu’à sa vérification : ici avec « Vérifier et réparer », ou sous Windows avec « chkdsk /f ».</translation>
    </message>
    <message>
        <source>This volume uses an NTFS variant %1 does not write to.</source>
        <translation>Ce volume utilise une variante de NTFS que %1 ne sait pas écrire.</translation>
    </message>
    <message>
        <source>Unmounting…</source>
        <translation>Démontage…</translation>
    </message>
    <message>
        <source>Windows is hibernated or used Fast Startup on this volume. Start Windows, choose Restart (not Shut down), or turn off Fast Startup, then try again.</source>
        <translation>Windows est en veille prolongée ou a utilisé le démarrage rapide sur ce volume. Démarrez Windows, choisissez Redémarrer (pas Arrêter), ou désactivez le démarrage rapide, puis réessayez.</translation>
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
    <name>DriveActions</name>
    <message>
        <source>(The file system extension that answered is an older copy: quit every copy of the app, log out if needed, and try again.)</source>
        <translation>(L’extension de système de fichiers qui a répondu est une ancienne copie : quittez toutes les copies de l’app, fermez la session au besoin, puis réessayez.)</translation>
    </message>
    <message>
        <source>Checked: the volume is in order.</source>
        <translation>Vérifié : le volume est en ordre.</translation>
    </message>
    <message>
        <source>Ejected, but a write had failed. Check the drive on Windows.</source>
        <translation>Éjecté, mais une écriture avait échoué. Vérifiez le disque sous Windows.</translation>
    </message>
    <message>
        <source>It had not been ejected last time: checked, repaired, ready to read and write.</source>
        <translation>Il n’avait pas été éjecté la dernière fois : vérifié, réparé, prêt en lecture et écriture.</translation>
    </message>
    <message>
        <source>Mounted read-only.</source>
        <translation>Monté en lecture seule.</translation>
    </message>
    <message>
        <source>Ready to read and write.</source>
        <translation>Prêt en lecture et écriture.</translation>
    </message>
    <message>
        <source>Safe to unplug.</source>
        <translation>Peut être débranché en toute sécurité.</translation>
    </message>
    <message>
        <source>The drive was unlocked but could not be mounted.</source>
        <translation>Le disque a été déverrouillé mais n’a pas pu être monté.</translation>
    </message>
    <message>
        <source>The password is right, but the file system extension did not receive the key. Unplug the drive, plug it back in and unlock it again. (step 1)</source>
        <translation>Le mot de passe est bon, mais l’extension de système de fichiers n’a pas reçu la clé. Débranchez le disque, rebranchez-le et déverrouillez-le de nouveau. (étape 1)</translation>
    </message>
    <message>
        <source>The volume could not be mounted.</source>
        <translation>Le volume n’a pas pu être monté.</translation>
    </message>
    <message>
        <source>Unlocked, read-only.</source>
        <translation>Déverrouillé, en lecture seule.</translation>
    </message>
    <message>
        <source>Unlocked: ready to read and write.</source>
        <translation>Déverrouillé : prêt en lecture et écriture.</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sans titre</translation>
    </message>
    <message>
        <source>Write access is given only to external drives.</source>
        <translation>L’accès en écriture n’est donné qu’aux disques externes.</translation>
    </message>
    <message>
        <source>%1 needs permission to open “%2” for writing.</source>
        <translation>%1 a besoin d’une autorisation pour ouvrir « %2 » en écriture.</translation>
    </message>
    <message>
        <source>The %1 file system extension is not enabled in Settings.</source>
        <translation>L’extension de système de fichiers %1 n’est pas activée dans Réglages.</translation>
    </message>
    <message>
        <source>The key could not be passed to the file system extension (Keychain error %1).</source>
        <translation>La clé n’a pas pu être transmise à l’extension de système de fichiers (erreur du trousseau %1).</translation>
    </message>
    <message>
        <source>The password is right, but the encrypted volume could not be opened (BitLocker layer, code %1).</source>
        <translation>Le mot de passe est bon, mais le volume chiffré n’a pas pu être ouvert (couche BitLocker, code %1).</translation>
    </message>
    <message>
        <source>The drive was unlocked, but the NTFS volume inside could not be mounted (code %1).</source>
        <translation>Le disque a été déverrouillé, mais le volume NTFS qu’il contient n’a pas pu être monté (code %1).</translation>
    </message>
    <message>
        <source>The drive is in use by: %1. Close its files there (or quit that app), then try again.</source>
        <translation>Le disque est utilisé par : %1. Fermez-y ses fichiers (ou quittez cette app), puis réessayez.</translation>
    </message>
    <message>
        <source>The check did not complete: %1</source>
        <translation>La vérification n’a pas abouti : %1</translation>
    </message>
    <message>
        <source>The check did not complete: %1 Check the drive on Windows.</source>
        <translation>La vérification n’a pas abouti : %1 Vérifiez le disque sous Windows.</translation>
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
        <source>Linux did not let %1 open this drive for writing. An administrator can allow it; the permission lasts until the drive is unplugged.</source>
        <translation>Linux n’a pas laissé %1 ouvrir ce disque en écriture. Un administrateur peut l’autoriser ; la permission dure jusqu’au débranchement du disque.</translation>
    </message>
    <message>
        <source>This drive had not been ejected last time. It was checked and repaired when it was mounted. Remember to eject before unplugging.</source>
        <translation>Ce disque n’avait pas été éjecté la dernière fois. Il a été vérifié et réparé au montage. Pensez à éjecter avant de débrancher.</translation>
    </message>
    <message>
        <source>This drive had not been ejected last time. It was checked when it was mounted and nothing needed repair.</source>
        <translation>Ce disque n’avait pas été éjecté la dernière fois. Il a été vérifié au montage et rien n’était à réparer.</translation>
    </message>
    <message>
        <source>This volume is mounted by Linux’s own driver. Mount it with %1 to write to it safely.</source>
        <translation>Ce volume est monté par le pilote de Linux. Montez-le avec %1 pour y écrire en sécurité.</translation>
    </message>
</context>
<context>
    <name>DriveCard</name>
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
    <message>
        <source>%1 free of %2</source>
        <translation>%1 libres sur %2</translation>
    </message>
</context>
<context>
    <name>DriveDetailView</name>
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
    <message>
        <source>%1 checks the whole volume and repairs what an interrupted write can leave behind. If everything is in order it opens the volume for reading and writing, and the mark is cleared when you eject it. If it finds damage it does not repair, the volume stays read-only and nothing is changed: use “chkdsk /f” on Windows.</source>
        <translation>%1 vérifie tout le volume et répare ce qu’une écriture interrompue peut laisser. Si tout est en ordre, le volume s’ouvre en lecture et écriture, et la marque est effacée à l’éjection. S’il trouve des dommages qu’il ne répare pas, le volume reste en lecture seule et rien n’est modifié : utilisez « chkdsk /f » sous Windows.</translation>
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
        <source>FUSE is not available here: /dev/fuse or fusermount3 is missing. Install the fuse3 package.</source>
        <translation>FUSE n’est pas disponible : /dev/fuse ou fusermount3 manque. Installez le paquet fuse3.</translation>
    </message>
    <message>
        <source>File System Extension</source>
        <translation>Extension de système de fichiers</translation>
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
    <message>
        <source>Linux lets %1 handle drives through FUSE once you switch on its file system extension here.</source>
        <translation>Linux laisse %1 gérer les disques par FUSE une fois son extension de système de fichiers activée ici.</translation>
    </message>
</context>
<context>
    <name>FileSystems</name>
    <message>
        <source>A drive name can have up to 32 characters, without %1 / : * ? &quot; &lt; &gt; |.</source>
        <translation>Un nom de disque peut compter jusqu’à 32 caractères, sans %1 / : * ? &quot; &lt; &gt; |.</translation>
    </message>
    <message>
        <source>FAT32 cannot be larger than 2 TB. Choose exFAT or NTFS for this size.</source>
        <translation>FAT32 ne peut pas dépasser 2 To. Choisissez exFAT ou NTFS pour cette taille.</translation>
    </message>
    <message>
        <source>Mac OS Extended</source>
        <translation>Mac OS étendu</translation>
    </message>
    <message>
        <source>Modern Macs only.</source>
        <translation>Mac récents uniquement.</translation>
    </message>
    <message>
        <source>Older Macs, Time Machine on older systems.</source>
        <translation>Anciens Mac, Time Machine sur les anciens systèmes.</translation>
    </message>
    <message>
        <source>The drive must be mounted read/write to be renamed.</source>
        <translation>Le disque doit être monté en écriture pour être renommé.</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sans titre</translation>
    </message>
    <message>
        <source>Windows and Mac without extra software. No journal.</source>
        <translation>Windows et Mac sans logiciel supplémentaire. Sans journal.</translation>
    </message>
    <message>
        <source>Works almost everywhere. Files up to 4 GB.</source>
        <translation>Fonctionne presque partout. Fichiers jusqu’à 4 Go.</translation>
    </message>
    <message>
        <source>Windows. Read and write on this computer through %1.</source>
        <translation>Windows. Lecture et écriture sur cet ordinateur grâce à %1.</translation>
    </message>
    <message>
        <source>%1 needs at least %2; this one would be %3.</source>
        <translation>%1 demande au moins %2 ; celle-ci ferait %3.</translation>
    </message>
</context>
<context>
    <name>FolderRow</name>
    <message>
        <source>Choose…</source>
        <translation>Choisir…</translation>
    </message>
    <message>
        <source>No folder chosen</source>
        <translation>Aucun dossier choisi</translation>
    </message>
</context>
<context>
    <name>FormatPane</name>
    <message>
        <source>Delete this partition</source>
        <translation>Supprimer cette partition</translation>
    </message>
    <message>
        <source>Disk or partition</source>
        <translation>Disque ou partition</translation>
    </message>
    <message>
        <source>Erase and format…</source>
        <translation>Effacer et formater…</translation>
    </message>
    <message>
        <source>Erase and partition…</source>
        <translation>Effacer et partitionner…</translation>
    </message>
    <message>
        <source>Everything on the whole disk, every partition included, will be erased.</source>
        <translation>Tout le contenu du disque entier, toutes partitions comprises, sera effacé.</translation>
    </message>
    <message>
        <source>Everything on this partition is erased and its space becomes free. The other partitions of the disk are not touched. This cannot be undone.</source>
        <translation>Tout le contenu de cette partition est effacé et son espace devient libre. Les autres partitions du disque ne sont pas touchées. Cette action est irréversible.</translation>
    </message>
    <message>
        <source>Everything on this partition will be erased.</source>
        <translation>Tout le contenu de cette partition sera effacé.</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nom</translation>
    </message>
    <message>
        <source>Split the disk into several partitions</source>
        <translation>Diviser le disque en plusieurs partitions</translation>
    </message>
    <message>
        <source>This cannot be undone.</source>
        <translation>Cette action est irréversible.</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sans titre</translation>
    </message>
    <message>
        <source>Erase “%1”?</source>
        <translation>Effacer « %1 » ?</translation>
    </message>
    <message>
        <source>Erase and create %1 partitions</source>
        <translation>Effacer et créer %1 partitions</translation>
    </message>
    <message>
        <source>Erase and format as %1</source>
        <translation>Effacer et formater en %1</translation>
    </message>
    <message>
        <source>Delete the partition “%1”?</source>
        <translation>Supprimer la partition « %1 » ?</translation>
    </message>
</context>
<context>
    <name>HelpContent</name>
    <message>
        <source>%1 Help</source>
        <translation>Aide de %1</translation>
    </message>
    <message>
        <source>A drive is read-only</source>
        <translation>Un disque est en lecture seule</translation>
    </message>
    <message>
        <source>A drive protected with BitLocker (the drive encryption of Windows) shows as “Locked (BitLocker)”. Click it, then Unlock, and type its password or its 48-digit recovery key (the key Windows showed, printed or saved to your Microsoft account when BitLocker was switched on). You can keep the password in the desktop’s password store; it is then used only after you confirm with your own password. The drive opens read-only: writing to BitLocker drives is experimental and is switched on in Settings ▸ Disk tools, for drives whose content you also have elsewhere. A drive tied only to the security chip (TPM) of a PC, with no password and no recovery key, can be opened on that PC alone. A drive that was still being encrypted when it left Windows is read-only. Only BitLocker drives formatted as NTFS are opened, not those formatted as exFAT or FAT32. Unlocking needs the helper (see the topic on the helper). The disk tools (Defragment, Rescue, Clone) do not work inside a locked BitLocker drive.</source>
        <translation>Un disque protégé par BitLocker (le chiffrement de disque de Windows) apparaît comme « Verrouillé (BitLocker) ». Cliquez dessus, puis sur Déverrouiller, et tapez son mot de passe ou sa clé de récupération de 48 chiffres (la clé que Windows a affichée, imprimée ou enregistrée dans votre compte Microsoft quand BitLocker a été activé). Vous pouvez garder le mot de passe dans le trousseau du bureau ; il n’est alors utilisé qu’après confirmation avec votre propre mot de passe. Le disque s’ouvre en lecture seule : l’écriture sur les disques BitLocker est expérimentale et s’active dans Réglages ▸ Outils disque, pour des disques dont vous avez aussi le contenu ailleurs. Un disque lié seulement à la puce de sécurité (TPM) d’un PC, sans mot de passe ni clé de récupération, ne s’ouvre que sur ce PC. Un disque dont le chiffrement n’était pas terminé quand il a quitté Windows est en lecture seule. Seuls les disques BitLocker formatés en NTFS sont ouverts, pas ceux en exFAT ou FAT32. Le déverrouillage demande l’assistant (voir la question sur l’assistant). Les outils disque (Défragmenter, Secours, Cloner) ne fonctionnent pas dans un disque BitLocker verrouillé.</translation>
    </message>
    <message>
        <source>Ask an administrator to add your account to the helper’s group (adduser).</source>
        <translation>Demandez à un administrateur d’ajouter votre compte au groupe de l’assistant (adduser).</translation>
    </message>
    <message>
        <source>BitLocker drives</source>
        <translation>Disques BitLocker</translation>
    </message>
    <message>
        <source>Click a question to open it.</source>
        <translation>Cliquez sur une question pour l’ouvrir.</translation>
    </message>
    <message>
        <source>Click the pill at the top of the main window, or the button below: the set-up wizard opens at the extension step.</source>
        <translation>Cliquez sur la pastille en haut de la fenêtre principale, ou sur le bouton ci-dessous : l’assistant de configuration s’ouvre à l’étape de l’extension.</translation>
    </message>
    <message>
        <source>Click “Set up the helper” below, or in Settings ▸ Disk tools.</source>
        <translation>Cliquez sur « Configurer l’assistant » ci-dessous, ou dans Réglages ▸ Outils disque.</translation>
    </message>
    <message>
        <source>Click “Switch on the extension”.</source>
        <translation>Cliquez sur « Activer l’extension ».</translation>
    </message>
    <message>
        <source>Confirm with the administrator password when you are asked.</source>
        <translation>Confirmez avec le mot de passe administrateur quand il est demandé.</translation>
    </message>
    <message>
        <source>Copy &amp; Verify copies files and reads every one back to prove the copy is identical; it can keep the folder structure, move instead of copy, and save a job to run again, every day or when its drive is plugged in; its Two-way sync keeps two folders the same (see “Two-way sync” below). Encrypt locks files in a password-protected vault. Speed test measures how fast a drive reads and writes. Erase free space overwrites the empty part of a drive so deleted files cannot be recovered. Analyze finds the biggest files, duplicates and junk, and compares two folders.</source>
        <translation>Copier et vérifier copie des fichiers et relit chacun d’eux pour prouver que la copie est identique ; il peut garder l’arborescence, déplacer au lieu de copier et enregistrer une tâche à relancer chaque jour ou quand son disque est branché ; sa synchronisation garde deux dossiers identiques (voir « Synchronisation » plus bas). Chiffrer enferme des fichiers dans un coffre protégé par mot de passe. Test de vitesse mesure la vitesse de lecture et d’écriture d’un disque. Effacer l’espace libre réécrit la partie vide d’un disque pour que les fichiers supprimés ne puissent pas être récupérés. Analyser trouve les plus gros fichiers, les doublons et les fichiers inutiles, et compare deux dossiers.</translation>
    </message>
    <message>
        <source>Copy &amp; Verify ▸ Two-way sync makes two folders hold the same files, for example a folder on this computer and one on a drive you also use on a PC. Choose the two folders and click Preview: nothing is changed until you have seen the list and clicked Synchronise. New and changed files are copied to the other side. A file you deleted on one side is not erased on the other: it is moved there to a folder named “Corvane Sync Trash”, which you empty yourself. A file changed on both sides is kept in both versions; the older one gets the date in its name. Names that differ only by upper and lower case count as the same file, as they do on Windows drives. If the preview would move most of the files to the sync trash, it asks you to check both folders first: that is what an emptied folder, or the wrong drive, looks like. A sync saved as a preset can run every day or when its drive is plugged in; it then stops and tells you whenever such a check is needed.</source>
        <translation>Copier et vérifier ▸ Synchronisation fait contenir les mêmes fichiers à deux dossiers, par exemple un dossier de cet ordinateur et un autre sur un disque que vous utilisez aussi sur un PC. Choisissez les deux dossiers et cliquez sur Aperçu : rien ne change tant que vous n’avez pas vu la liste et cliqué sur Synchroniser. Les fichiers nouveaux et modifiés sont copiés de l’autre côté. Un fichier supprimé d’un côté n’est pas effacé de l’autre : il y est déplacé dans un dossier nommé « Corvane Sync Trash », que vous videz vous-même. Un fichier modifié des deux côtés est gardé dans ses deux versions ; la plus ancienne reçoit la date dans son nom. Les noms qui ne diffèrent que par les majuscules et minuscules comptent comme le même fichier, comme sur les disques Windows. Si l’aperçu devait déplacer la plupart des fichiers vers la corbeille de synchronisation, il vous demande d’abord de vérifier les deux dossiers : c’est à cela que ressemble un dossier vidé, ou le mauvais disque. Une synchronisation enregistrée comme préréglage peut tourner chaque jour ou quand son disque est branché ; elle s’arrête alors et vous prévient chaque fois qu’une telle vérification est nécessaire.</translation>
    </message>
    <message>
        <source>Each block is a slice of the drive. Blue: files in good shape. Red: files stored in many pieces. Yellow: where a file is being written right now. Green: files put back in one piece during this run. Purple: the drive’s file table. Grey: free space. On a drive that is mostly empty the map zooms in on the part that holds data, and says so under the legend. Defragmenting helps hard disks; on SSDs and USB sticks it brings little.</source>
        <translation>Chaque bloc est une tranche du disque. Bleu : fichiers en bon état. Rouge : fichiers rangés en nombreux morceaux. Jaune : là où un fichier est en cours d’écriture. Vert : fichiers remis d’un seul tenant pendant cette opération. Violet : la table des fichiers du disque. Gris : espace libre. Sur un disque presque vide, la carte zoome sur la partie qui contient des données et le signale sous la légende. La défragmentation aide les disques durs ; sur les SSD et les clés USB, elle apporte peu.</translation>
    </message>
    <message>
        <source>Format erases a disk or one partition and prepares it as NTFS, exFAT, FAT32, APFS or Mac OS Extended. With a whole disk selected, switch on “Split the disk into several partitions” to create two to four partitions, each with its own name, format and size: splitting erases the whole disk. The picture “On this disk now” shows the partitions a disk already has; Reformat and Delete next to one of them act on that partition alone and leave the others as they are. A partition cannot be resized while keeping its files: copy them elsewhere first. To make sure nothing can ever be recovered from a drive you sell or give away, use Erase free space ▸ The whole disk: it overwrites everything with zeroes or with random data, can read the disk back to prove it, and then offers to format it. The disk tools work on external drives only. If a drive is unplugged or stops answering in the middle of one, the tool says “drive disconnected” and stops.</source>
        <translation>Formater efface un disque ou une partition et le prépare en NTFS, exFAT, FAT32, APFS ou Mac OS étendu. Avec un disque entier sélectionné, activez « Diviser le disque en plusieurs partitions » pour créer deux à quatre partitions, chacune avec son nom, son format et sa taille : la division efface tout le disque. L’image « Sur ce disque actuellement » montre les partitions qu’un disque a déjà ; Reformater et Supprimer à côté de l’une d’elles n’agissent que sur cette partition et laissent les autres telles quelles. Une partition ne peut pas être redimensionnée en gardant ses fichiers : copiez-les d’abord ailleurs. Pour que rien ne puisse jamais être récupéré d’un disque que vous vendez ou donnez, utilisez Effacer l’espace libre ▸ Le disque entier : il réécrit tout avec des zéros ou des données aléatoires, peut relire le disque pour le prouver, puis propose de le formater. Les outils disque ne fonctionnent que sur des disques externes. Si un disque est débranché ou ne répond plus pendant l’un d’eux, l’outil indique « disque déconnecté » et s’arrête.</translation>
    </message>
    <message>
        <source>Format, Defragment or Clone says it was not allowed</source>
        <translation>Formater, Défragmenter ou Cloner indique que ce n’est pas permis</translation>
    </message>
    <message>
        <source>Formatting, partitions and erasing a whole disk</source>
        <translation>Formatage, partitions et effacement d’un disque entier</translation>
    </message>
    <message>
        <source>Getting deleted files back</source>
        <translation>Retrouver des fichiers supprimés</translation>
    </message>
    <message>
        <source>If the page says that FUSE or corvanefs is missing, install the fuse3 package or the application’s corvanefs, then come back.</source>
        <translation>Si la page indique que FUSE ou corvanefs manque, installez le paquet fuse3 ou le corvanefs de l’application, puis revenez.</translation>
    </message>
    <message>
        <source>If the status line of %1 reads “Helper: not found”, install the helper first (/usr/lib/corvane/veskal).</source>
        <translation>Si la ligne d’état de %1 indique « Assistant : not found », installez d’abord l’assistant (/usr/lib/corvane/veskal).</translation>
    </message>
    <message>
        <source>Linux lets %1 handle NTFS drives only once its file system extension is switched on. You do this once.</source>
        <translation>Linux ne laisse %1 gérer les disques NTFS qu’une fois son extension de système de fichiers activée. Vous le faites une fois.</translation>
    </message>
    <message>
        <source>Log out and back in, so that your session has the group.</source>
        <translation>Fermez la session et rouvrez-la, pour que votre session ait le groupe.</translation>
    </message>
    <message>
        <source>More help</source>
        <translation>Plus d’aide</translation>
    </message>
    <message>
        <source>Open the extension step</source>
        <translation>Ouvrir l’étape de l’extension</translation>
    </message>
    <message>
        <source>Open the set-up wizard</source>
        <translation>Ouvrir la configuration initiale</translation>
    </message>
    <message>
        <source>Open the support page</source>
        <translation>Ouvrir la page de soutien</translation>
    </message>
    <message>
        <source>Plug in a drive formatted for Windows (NTFS). It appears in the window and in the file manager like any other drive, and you can open, save, rename and delete files on it. Always eject it before unplugging: the window tells you when it is safe. With the system tray icon on, minimising the window tucks the app away in the system tray; “Open %1” in the tray’s menu brings it back. A hard disk that goes to sleep and makes you wait can be kept awake: open the drive’s panel and switch on “Keep this drive awake”. The switch is not shown for USB sticks, memory cards and SSDs, which do not spin down.</source>
        <translation>Branchez un disque formaté pour Windows (NTFS). Il apparaît dans la fenêtre et dans le gestionnaire de fichiers comme n’importe quel disque, et vous pouvez y ouvrir, enregistrer, renommer et supprimer des fichiers. Éjectez-le toujours avant de le débrancher : la fenêtre vous indique quand c’est sûr. Avec l’icône de la zone de notification activée, réduire la fenêtre range l’app dans la zone de notification ; « Ouvrir %1 » dans son menu la fait revenir. Un disque dur qui se met en veille et vous fait attendre peut rester éveillé : ouvrez le panneau du disque et activez « Garder ce disque éveillé ». Le commutateur n’apparaît pas pour les clés USB, les cartes mémoire et les SSD, qui ne s’arrêtent pas de tourner.</translation>
    </message>
    <message>
        <source>Reading the Defragment map</source>
        <translation>Lire la carte de défragmentation</translation>
    </message>
    <message>
        <source>Run the disk tools through the helper</source>
        <translation>Faire passer les outils disque par l’assistant</translation>
    </message>
    <message>
        <source>Set the helper up if it is not running, then run the tool again.</source>
        <translation>Configurez l’assistant s’il ne tourne pas, puis relancez l’outil.</translation>
    </message>
    <message>
        <source>Set up the helper</source>
        <translation>Configurer l’assistant</translation>
    </message>
    <message>
        <source>Stop using the drive as soon as you notice: every new file written to it can land on what you want back. Open Rescue ▸ Recover deleted files. “Look for deleted files” reads the drive’s file table: it takes seconds and returns files with their names, as long as their entry was not reused. If that is not enough, or the drive was formatted, “Deep scan” reads the whole drive and recognises files by their content: photos (JPEG, PNG, GIF, TIFF and camera RAW), PDF, Office documents old and new, RTF, ZIP, 7z and RAR archives, music (MP3, WAV) and videos (MP4, MOV, AVI). It is slower, the files come back without names, and those that were stored in several pieces come back damaged. A map shows what was read and where files were found, and Stop keeps what was found so far. The list shows the folder each file was in, and “Put files back in their folders” recreates those folders where you save. Files macOS and Windows leave behind (Spotlight, Recycle Bin records) are hidden unless you tick “Show system leftovers”. Very large or very fragmented files, whose description spans several entries of the file table, are recovered only when every part of that description is still intact. Recovered files are always saved to another disk. The deep scan also works on drives that are not NTFS (memory cards, exFAT or FAT32 sticks, Mac disks): there it lists the files still on the drive along with the deleted ones. The same Rescue tool can check an NTFS drive and repair what it finds.</source>
        <translation>Cessez d’utiliser le disque dès que vous vous en apercevez : chaque nouveau fichier écrit peut recouvrir ce que vous voulez retrouver. Ouvrez Secours ▸ Récupérer des fichiers supprimés. « Chercher les fichiers supprimés » lit la table des fichiers du disque : cela prend quelques secondes et rend les fichiers avec leur nom, tant que leur entrée n’a pas été réutilisée. Si cela ne suffit pas, ou si le disque a été formaté, « Analyse approfondie » lit tout le disque et reconnaît les fichiers à leur contenu : photos (JPEG, PNG, GIF, TIFF et RAW d’appareil photo), PDF, documents Office anciens et récents, RTF, archives ZIP, 7z et RAR, musique (MP3, WAV) et vidéos (MP4, MOV, AVI). C’est plus lent, les fichiers reviennent sans nom, et ceux qui étaient rangés en plusieurs morceaux reviennent abîmés. Une carte montre ce qui a été lu et où des fichiers ont été trouvés, et Arrêter garde ce qui a été trouvé jusque-là. La liste indique le dossier de chaque fichier, et « Remettre les fichiers dans leurs dossiers » recrée ces dossiers là où vous enregistrez. Les fichiers que macOS et Windows laissent derrière eux (Spotlight, fiches de la Corbeille) sont masqués sauf si vous cochez « Afficher les résidus système ». Les fichiers très grands ou très fragmentés, dont la description occupe plusieurs entrées de la table des fichiers, ne sont récupérés que si chaque partie de cette description est encore intacte. Les fichiers récupérés sont toujours enregistrés sur un autre disque. L’analyse approfondie fonctionne aussi sur des disques qui ne sont pas en NTFS (cartes mémoire, clés exFAT ou FAT32, disques Mac) : elle y liste les fichiers encore présents avec les fichiers supprimés. Le même outil Secours peut vérifier un disque NTFS et réparer ce qu’il trouve.</translation>
    </message>
    <message>
        <source>The card of the drive says why. The usual reasons: the small padlock on the card is closed (click it to allow writing again); Windows was hibernated or shut down with Fast Startup on that drive (start Windows and shut it down completely); the drive needs to be checked in Windows (chkdsk).</source>
        <translation>La carte du disque indique pourquoi. Les raisons habituelles : le petit cadenas de la carte est fermé (cliquez dessus pour autoriser de nouveau l’écriture) ; Windows a été mis en veille prolongée ou arrêté avec le démarrage rapide sur ce disque (démarrez Windows et arrêtez-le complètement) ; le disque doit être vérifié dans Windows (chkdsk).</translation>
    </message>
    <message>
        <source>The disk tools (Format, Defragment, Clone, Rescue, erasing a whole disk, unlocking a BitLocker drive) need administrator rights. Set up the app’s background helper once, and from then on they go through it. Until then each run starts a privileged program with pkexec, which asks for the administrator password.</source>
        <translation>Les outils disque (Formater, Défragmenter, Cloner, Secours, effacer un disque entier, déverrouiller un disque BitLocker) demandent les droits d’administrateur. Configurez une fois l’assistant d’arrière-plan de l’app, et ils passent ensuite par lui. Jusque-là, chaque opération lance un programme privilégié avec pkexec, qui demande le mot de passe administrateur.</translation>
    </message>
    <message>
        <source>The drive does not appear, or “Enable the extension”</source>
        <translation>Le disque n’apparaît pas, ou « Activer l’extension »</translation>
    </message>
    <message>
        <source>The support page holds the full list of questions and answers. You can also write to support from there: say which Linux distribution and version you use and, when a drive is concerned, its size and how it was formatted.</source>
        <translation>La page de soutien contient la liste complète des questions et réponses. Vous pouvez aussi y écrire au soutien : indiquez votre distribution Linux et sa version et, quand un disque est en cause, sa taille et la façon dont il a été formaté.</translation>
    </message>
    <message>
        <source>These tools work on a disk directly, through the privileged helper, which admits only root and the members of its group (named in /etc/corvane/helper.conf). You do this once. Reading and writing drives does not need it.</source>
        <translation>Ces outils travaillent directement sur un disque, par l’assistant privilégié, qui n’admet que root et les membres de son groupe (nommé dans /etc/corvane/helper.conf). Vous le faites une fois. La lecture et l’écriture des disques n’en ont pas besoin.</translation>
    </message>
    <message>
        <source>Two-way sync</source>
        <translation>Synchronisation</translation>
    </message>
    <message>
        <source>Unplug the drive and plug it back in.</source>
        <translation>Débranchez le disque et rebranchez-le.</translation>
    </message>
    <message>
        <source>Using a drive</source>
        <translation>Utiliser un disque</translation>
    </message>
    <message>
        <source>What the tools do</source>
        <translation>À quoi servent les outils</translation>
    </message>
    <message>
        <source>With systemd this enables the service “corvane-helper.socket”; without it the helper is started directly.</source>
        <translation>Avec systemd, cela active le service « corvane-helper.socket » ; sans lui, l’assistant est lancé directement.</translation>
    </message>
</context>
<context>
    <name>HelpWindow</name>
    <message>
        <source>%1 Help</source>
        <translation>Aide de %1</translation>
    </message>
</context>
<context>
    <name>HelperStatusRow</name>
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
        <source>Format and Defragment ask for the administrator password at every run. To use the helper instead, set it up: the system service “corvane-helper.socket” is enabled with administrator rights (pkexec).</source>
        <translation>Formater et Défragmenter demandent le mot de passe administrateur à chaque fois. Pour passer par l’assistant, configurez-le : le service système « corvane-helper.socket » est activé avec les droits d’administrateur (pkexec).</translation>
    </message>
    <message>
        <source>Format and Defragment ask for the administrator password at every run. To use the helper instead, set it up: without systemd, the helper is started directly, as root, with administrator rights (pkexec).</source>
        <translation>Formater et Défragmenter demandent le mot de passe administrateur à chaque fois. Pour passer par l’assistant, configurez-le : sans systemd, l’assistant est lancé directement, en root, avec les droits d’administrateur (pkexec).</translation>
    </message>
</context>
<context>
    <name>InspectConfirm</name>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
</context>
<context>
    <name>InspectPane</name>
    <message>
        <source>Big files</source>
        <translation>Gros fichiers</translation>
    </message>
    <message>
        <source>Choose</source>
        <translation>Choisir</translation>
    </message>
    <message>
        <source>Choose…</source>
        <translation>Choisir…</translation>
    </message>
    <message>
        <source>Clean up</source>
        <translation>Nettoyer</translation>
    </message>
    <message>
        <source>Compare</source>
        <translation>Comparer</translation>
    </message>
    <message>
        <source>Compare the two folders</source>
        <translation>Comparer les deux dossiers</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Supprimer</translation>
    </message>
    <message>
        <source>Duplicates</source>
        <translation>Doublons</translation>
    </message>
    <message>
        <source>Find duplicates</source>
        <translation>Trouver les doublons</translation>
    </message>
    <message>
        <source>Find the biggest files</source>
        <translation>Trouver les plus gros fichiers</translation>
    </message>
    <message>
        <source>First folder</source>
        <translation>Premier dossier</translation>
    </message>
    <message>
        <source>Folder or drive</source>
        <translation>Dossier ou disque</translation>
    </message>
    <message>
        <source>Look for junk</source>
        <translation>Chercher les résidus</translation>
    </message>
    <message>
        <source>No folder chosen</source>
        <translation>Aucun dossier choisi</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Supprimer</translation>
    </message>
    <message>
        <source>Remove the selected items</source>
        <translation>Supprimer les éléments cochés</translation>
    </message>
    <message>
        <source>Second folder</source>
        <translation>Second dossier</translation>
    </message>
    <message>
        <source>The file goes to the Trash; on a drive without a Trash it is deleted right away.</source>
        <translation>Le fichier va dans la corbeille ; sur un disque sans corbeille, il est supprimé immédiatement.</translation>
    </message>
    <message>
        <source>They go to the Trash; on a drive without a Trash they are deleted right away.</source>
        <translation>Ils vont dans la corbeille ; sur un disque sans corbeille, ils sont supprimés immédiatement.</translation>
    </message>
    <message>
        <source>%1 identical files · %2 each</source>
        <translation>%1 fichiers identiques · %2 chacun</translation>
    </message>
    <message>
        <source>Delete “%1”?</source>
        <translation>Supprimer « %1 »?</translation>
    </message>
    <message>
        <source>Remove %1 items?</source>
        <translation>Supprimer %1 éléments?</translation>
    </message>
</context>
<context>
    <name>InspectRow</name>
    <message>
        <source>Delete</source>
        <translation>Supprimer</translation>
    </message>
    <message>
        <source>Inside an application or package</source>
        <translation>Dans une application ou un paquet</translation>
    </message>
    <message>
        <source>Show in the file manager</source>
        <translation>Afficher dans le gestionnaire de fichiers</translation>
    </message>
</context>
<context>
    <name>ItemPicker</name>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Empty folder</source>
        <translation>Dossier vide</translation>
    </message>
</context>
<context>
    <name>LockForm</name>
    <message>
        <source>AES-256 encryption. Without the password nobody can open the vault, not even us: if it is lost and not saved, the files cannot be recovered.</source>
        <translation>Chiffrement AES-256. Sans le mot de passe, personne ne peut ouvrir le coffre, pas même nous : s’il est perdu et non enregistré, les fichiers sont irrécupérables.</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Ajouter</translation>
    </message>
    <message>
        <source>Add more…</source>
        <translation>Ajouter…</translation>
    </message>
    <message>
        <source>Confirm the password</source>
        <translation>Confirmer le mot de passe</translation>
    </message>
    <message>
        <source>Drop files and folders to lock</source>
        <translation>Déposez les fichiers et dossiers à verrouiller</translation>
    </message>
    <message>
        <source>Lock</source>
        <translation>Verrouiller</translation>
    </message>
    <message>
        <source>Lock in a vault…</source>
        <translation>Verrouiller dans un coffre…</translation>
    </message>
    <message>
        <source>Move the originals to the Trash once the vault is checked</source>
        <translation>Placer les originaux dans la corbeille une fois le coffre vérifié</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Mot de passe</translation>
    </message>
    <message>
        <source>Save the password in your password manager</source>
        <translation>Enregistrer le mot de passe dans votre gestionnaire de mots de passe</translation>
    </message>
    <message>
        <source>Suggest a strong password</source>
        <translation>Suggérer un mot de passe fort</translation>
    </message>
    <message>
        <source>Vault</source>
        <translation>Coffre</translation>
    </message>
    <message>
        <source>Vault name</source>
        <translation>Nom du coffre</translation>
    </message>
    <message>
        <source>Vaults</source>
        <translation>Coffres</translation>
    </message>
    <message>
        <source>or choose them…</source>
        <translation>ou choisissez-les…</translation>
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
        <source>Quit %1 (drives stay mounted)</source>
        <translation>Quitter %1 (les disques restent montés)</translation>
    </message>
    <message>
        <source>Read &amp; write is on</source>
        <translation>Lecture et écriture actives</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Réglages</translation>
    </message>
    <message>
        <source>“%1”: check on Windows</source>
        <translation>« %1 » : à vérifier sous Windows</translation>
    </message>
    <message>
        <source>Open %1</source>
        <translation>Ouvrir %1</translation>
    </message>
</context>
<context>
    <name>MenuDriveRow</name>
    <message>
        <source>Eject</source>
        <translation>Éjecter</translation>
    </message>
    <message>
        <source>Mount</source>
        <translation>Monter</translation>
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
        <source>Needs attention — open %1</source>
        <translation>À vérifier — ouvrez %1</translation>
    </message>
    <message>
        <source>%1 free</source>
        <translation>%1 libres</translation>
    </message>
</context>
<context>
    <name>NameFieldRow</name>
    <message>
        <source>Name</source>
        <translation>Nom</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sans titre</translation>
    </message>
</context>
<context>
    <name>NewVolumes</name>
    <message>
        <source>The new partition could not be found.</source>
        <translation>La nouvelle partition est introuvable.</translation>
    </message>
    <message>
        <source>%1 needs direct access to the drive to format it as NTFS.</source>
        <translation>%1 a besoin d’un accès direct au disque pour le formater en NTFS.</translation>
    </message>
</context>
<context>
    <name>OptionsStep</name>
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
        <source>You can change all of this later in Settings.</source>
        <translation>Tout cela reste modifiable dans les Réglages.</translation>
    </message>
    <message>
        <source>Open %1 when I log in</source>
        <translation>Ouvrir %1 à l’ouverture de session</translation>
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
        <source>No waiting for this drive to spin up again, while %1 is open (it can stay in the system tray). Uses a little more power.</source>
        <translation>Plus d’attente pendant que ce disque redémarre, tant que %1 est ouvert (il peut rester dans la zone de notification). Consomme un peu plus d’énergie.</translation>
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
    <name>PartitionEditor</name>
    <message>
        <source>Add a partition</source>
        <translation>Ajouter une partition</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nom</translation>
    </message>
    <message>
        <source>Remove the last one</source>
        <translation>Retirer la dernière</translation>
    </message>
    <message>
        <source>the rest</source>
        <translation>le reste</translation>
    </message>
</context>
<context>
    <name>PartitionLayoutView</name>
    <message>
        <source>Delete…</source>
        <translation>Supprimer…</translation>
    </message>
    <message>
        <source>On this disk now</source>
        <translation>Sur ce disque actuellement</translation>
    </message>
    <message>
        <source>Reformat…</source>
        <translation>Reformater…</translation>
    </message>
    <message>
        <source>Resize…</source>
        <translation>Redimensionner…</translation>
    </message>
    <message>
        <source>Not in any partition: %1</source>
        <translation>Dans aucune partition : %1</translation>
    </message>
</context>
<context>
    <name>PasswordField</name>
    <message>
        <source>Hide</source>
        <translation>Masquer</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>Afficher</translation>
    </message>
</context>
<context>
    <name>PresetsMenu</name>
    <message>
        <source>Delete</source>
        <translation>Supprimer</translation>
    </message>
    <message>
        <source>Load in the window</source>
        <translation>Charger dans la fenêtre</translation>
    </message>
    <message>
        <source>Presets</source>
        <translation>Préréglages</translation>
    </message>
    <message>
        <source>Run every day</source>
        <translation>Exécuter chaque jour</translation>
    </message>
    <message>
        <source>Run now</source>
        <translation>Exécuter maintenant</translation>
    </message>
    <message>
        <source>Run when its drive is plugged in</source>
        <translation>Exécuter quand son disque est branché</translation>
    </message>
    <message>
        <source>Save the current selection as a preset…</source>
        <translation>Enregistrer la sélection comme préréglage…</translation>
    </message>
</context>
<context>
    <name>RecoverSection</name>
    <message>
        <source>A deleted file stays on the drive until something else is written where it was. The sooner you look, and the less the drive was used since, the better the chances. Recovered files are always saved to another disk. While the list is open the drive stays unmounted, so that nothing overwrites what can still be saved.</source>
        <translation>Un fichier supprimé reste sur le disque jusqu’à ce qu’autre chose soit écrit à sa place. Plus vous cherchez tôt, et moins le disque a servi depuis, meilleures sont les chances. Les fichiers récupérés sont toujours enregistrés sur un autre disque. Tant que la liste est ouverte, le disque reste démonté pour que rien n’écrase ce qui peut encore être sauvé.</translation>
    </message>
    <message>
        <source>Choose a folder on another disk for the recovered files.</source>
        <translation>Choisissez un dossier sur un autre disque pour les fichiers récupérés.</translation>
    </message>
    <message>
        <source>Deep scan</source>
        <translation>Analyse approfondie</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Terminé</translation>
    </message>
    <message>
        <source>Done: mount the drive again</source>
        <translation>Terminé : remonter le disque</translation>
    </message>
    <message>
        <source>Look for deleted files</source>
        <translation>Chercher les fichiers supprimés</translation>
    </message>
    <message>
        <source>Partly overwritten</source>
        <translation>Écrasé en partie</translation>
    </message>
    <message>
        <source>Put files back in their folders</source>
        <translation>Remettre les fichiers dans leurs dossiers</translation>
    </message>
    <message>
        <source>Recover 1 file…</source>
        <translation>Récupérer 1 fichier…</translation>
    </message>
    <message>
        <source>Recover here</source>
        <translation>Récupérer ici</translation>
    </message>
    <message>
        <source>Select all</source>
        <translation>Tout sélectionner</translation>
    </message>
    <message>
        <source>Select all intact</source>
        <translation>Sélectionner les intacts</translation>
    </message>
    <message>
        <source>Show system leftovers</source>
        <translation>Afficher les résidus système</translation>
    </message>
    <message>
        <source>Start with “Look for deleted files”: it takes seconds and gives files back with their names and folders. If it does not find what you lost, or the drive was formatted, try the deep scan. It reads the whole drive, which takes about as long as copying it (you can stop it and keep what it found), and recognises by their content: photos (JPEG, PNG, GIF, HEIC, TIFF, WebP and the camera formats CR2, NEF, ARW, DNG), documents (PDF, Word, Excel, PowerPoint old and new, RTF), sound (MP3, WAV), videos (MP4, MOV, AVI) and archives (ZIP, 7z, RAR). Those files come back without their names, and a file that was stored in several pieces comes back damaged.</source>
        <translation>Commencez par « Chercher les fichiers supprimés » : quelques secondes suffisent et les fichiers reviennent avec leur nom et leur dossier. S’il ne trouve pas ce que vous avez perdu, ou si le disque a été formaté, essayez l’analyse approfondie. Elle lit le disque entier, ce qui prend à peu près le temps de le copier (vous pouvez l’arrêter et garder ce qu’elle a trouvé), et reconnaît par leur contenu : les photos (JPEG, PNG, GIF, HEIC, TIFF, WebP et les formats d’appareils photo CR2, NEF, ARW, DNG), les documents (PDF, Word, Excel, PowerPoint anciens et récents, RTF), le son (MP3, WAV), les vidéos (MP4, MOV, AVI) et les archives (ZIP, 7z, RAR). Ces fichiers reviennent sans leur nom, et un fichier qui était stocké en plusieurs morceaux revient endommagé.</translation>
    </message>
    <message>
        <source>“%1” is formatted as %2, not NTFS: only the deep scan works on it. It reads the drive without changing anything, and the drive stays mounted. Here it cannot tell deleted files from the ones still there, so the list holds both. Save what you recover on another drive.</source>
        <translation>« %1 » est au format %2, pas NTFS : seule l’analyse approfondie fonctionne. Elle lit le disque sans rien modifier, et le disque reste monté. Ici, elle ne peut pas distinguer les fichiers supprimés de ceux qui s’y trouvent encore : la liste contient les deux. Enregistrez ce que vous récupérez sur un autre disque.</translation>
    </message>
    <message>
        <source>“%1” is not an NTFS volume: only the deep scan works on it. It reads the drive without changing anything, and the drive stays mounted. Here it cannot tell deleted files from the ones still there, so the list holds both. Save what you recover on another drive.</source>
        <translation>« %1 » n’est pas un volume NTFS : seule l’analyse approfondie fonctionne. Elle lit le disque sans rien modifier, et le disque reste monté. Ici, elle ne peut pas distinguer les fichiers supprimés de ceux qui s’y trouvent encore : la liste contient les deux. Enregistrez ce que vous récupérez sur un autre disque.</translation>
    </message>
    <message>
        <source>Recover %1 files…</source>
        <translation>Récupérer %1 fichiers…</translation>
    </message>
    <message>
        <source>Show system leftovers (%1)</source>
        <translation>Afficher les résidus système (%1)</translation>
    </message>
</context>
<context>
    <name>RescuePane</name>
    <message>
        <source>Check</source>
        <translation>Vérifier</translation>
    </message>
    <message>
        <source>Check and repair</source>
        <translation>Vérifier et réparer</translation>
    </message>
    <message>
        <source>Check reads the whole file table and reports what is inconsistent, without changing anything. Repair fixes what it found: space marked wrongly, files that lost their folder, damaged folder indexes. The drive is unmounted while this runs. Damage it does not know how to repair is left alone, for chkdsk in Windows.</source>
        <translation>Vérifier lit toute la table des fichiers et signale les incohérences, sans rien modifier. Réparer corrige ce qui a été trouvé : espace mal marqué, fichiers ayant perdu leur dossier, index de dossiers endommagés. Le disque est démonté pendant l’opération. Les dommages qu’il ne sait pas réparer sont laissés tels quels, pour chkdsk sous Windows.</translation>
    </message>
    <message>
        <source>Drive</source>
        <translation>Disque</translation>
    </message>
    <message>
        <source>NTFS drive</source>
        <translation>Disque NTFS</translation>
    </message>
    <message>
        <source>Recover deleted files</source>
        <translation>Récupérer des fichiers supprimés</translation>
    </message>
    <message>
        <source>Repair</source>
        <translation>Réparer</translation>
    </message>
    <message>
        <source>The drive is unmounted while the repair runs, and the file table is changed where it is inconsistent.</source>
        <translation>Le disque est démonté pendant la réparation, et la table des fichiers est modifiée là où elle est incohérente.</translation>
    </message>
    <message>
        <source>Repair “%1”?</source>
        <translation>Réparer « %1 » ?</translation>
    </message>
</context>
<context>
    <name>ResizeSheet</name>
    <message>
        <source>Add a partition in the freed space</source>
        <translation>Ajouter une partition dans l’espace libéré</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Experimental. The files stay in place, but this has not yet been checked by chkdsk in Windows. Use it on a drive whose content you also have elsewhere, and run chkdsk on it afterwards.</source>
        <translation>Expérimental. Les fichiers restent en place, mais cela n’a pas encore été vérifié par chkdsk sous Windows. À utiliser sur un disque dont vous avez aussi le contenu ailleurs, puis lancez chkdsk dessus.</translation>
    </message>
    <message>
        <source>Largest</source>
        <translation>Le plus grand</translation>
    </message>
    <message>
        <source>Measuring the volume…</source>
        <translation>Mesure du volume…</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nom</translation>
    </message>
    <message>
        <source>New size (GB)</source>
        <translation>Nouvelle taille (Go)</translation>
    </message>
    <message>
        <source>Resize</source>
        <translation>Redimensionner</translation>
    </message>
    <message>
        <source>Smallest</source>
        <translation>Le plus petit</translation>
    </message>
    <message>
        <source>The volume could not be measured. Close this window and look at the message in the Format pane.</source>
        <translation>Le volume n’a pas pu être mesuré. Fermez cette fenêtre et regardez le message dans le volet Formater.</translation>
    </message>
    <message>
        <source>Type RESIZE to confirm</source>
        <translation>Tapez RESIZE pour confirmer</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sans titre</translation>
    </message>
    <message>
        <source>Resize “%1”</source>
        <translation>Redimensionner « %1 »</translation>
    </message>
    <message>
        <source>Now %1 GB. Smallest possible: %2 GB. Largest possible: %3 GB.</source>
        <translation>Actuellement %1 Go. Plus petit possible : %2 Go. Plus grand possible : %3 Go.</translation>
    </message>
</context>
<context>
    <name>SavePresetDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Keeps these files, the destination and the options for one click. From the Presets menu it can also run by itself.</source>
        <translation>Garde ces fichiers, la destination et les options pour un seul clic. Depuis le menu Préréglages, il peut aussi s’exécuter tout seul.</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nom</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Enregistrer</translation>
    </message>
    <message>
        <source>Save as a preset</source>
        <translation>Enregistrer comme préréglage</translation>
    </message>
</context>
<context>
    <name>SettingsContent</name>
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
        <source>Names Windows cannot use (%1 / : * ? &quot; &lt; &gt; |, or ending with a dot or a space) are refused.</source>
        <translation>Les noms inutilisables sous Windows (%1 / : * ? &quot; &lt; &gt; |, ou finissant par un point ou une espace) sont refusés.</translation>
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
        <source>Reduce motion</source>
        <translation>Réduire les animations</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Réglages</translation>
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
    <message>
        <source>Open %1 when I log in</source>
        <translation>Ouvrir %1 à l’ouverture de session</translation>
    </message>
    <message>
        <source>Show %1 in the system tray</source>
        <translation>Afficher %1 dans la zone de notification</translation>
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
        <source>Start using %1</source>
        <translation>Commencer à utiliser %1</translation>
    </message>
</context>
<context>
    <name>ShellRules</name>
    <message>
        <source>1 NTFS drive</source>
        <translation>1 disque NTFS</translation>
    </message>
    <message>
        <source>1 other drive below</source>
        <translation>1 autre disque plus bas</translation>
    </message>
    <message>
        <source>1 writable</source>
        <translation>1 en écriture</translation>
    </message>
    <message>
        <source>Checking extension…</source>
        <translation>Vérification de l’extension…</translation>
    </message>
    <message>
        <source>Enable the extension</source>
        <translation>Activer l’extension</translation>
    </message>
    <message>
        <source>Everything was written and the volume was closed cleanly.</source>
        <translation>Tout a été écrit et le volume a été fermé proprement.</translation>
    </message>
    <message>
        <source>Extension enabled</source>
        <translation>Extension activée</translation>
    </message>
    <message>
        <source>Extension not found</source>
        <translation>Extension introuvable</translation>
    </message>
    <message>
        <source>No NTFS drive connected</source>
        <translation>Aucun disque NTFS connecté</translation>
    </message>
    <message>
        <source>Run “chkdsk /f” on Windows before trusting its contents.</source>
        <translation>Lancez « chkdsk /f » sous Windows avant de vous fier à son contenu.</translation>
    </message>
    <message>
        <source>Two extensions installed</source>
        <translation>Deux extensions installées</translation>
    </message>
    <message>
        <source>none writable</source>
        <translation>aucun en écriture</translation>
    </message>
    <message>
        <source>“%1” is also on this computer, with its own copy of the extension. The system runs only one of the two, and it may be the other one: BitLocker drives and some Pro tools then do not work. Keep one edition: uninstall “%1”, then unplug your drives and plug them back in. If they still do not open, restart the computer.</source>
        <translation>« %1 » est aussi sur cet ordinateur, avec sa propre copie de l’extension. Le système n’en exécute qu’une des deux, et ce peut être l’autre : les disques BitLocker et certains outils Pro ne fonctionnent alors pas. Gardez une seule édition : désinstallez « %1 », puis débranchez et rebranchez vos disques. S’ils ne s’ouvrent toujours pas, redémarrez l’ordinateur.</translation>
    </message>
    <message>
        <source>“%1” ran by itself</source>
        <translation>« %1 » s’est exécuté automatiquement</translation>
    </message>
    <message>
        <source>“%1” needs a look</source>
        <translation>« %1 » demande votre attention</translation>
    </message>
    <message>
        <source>“%1” is safe to unplug</source>
        <translation>« %1 » peut être débranché</translation>
    </message>
    <message>
        <source>“%1” was ejected after a failed write</source>
        <translation>« %1 » a été éjecté après un échec d’écriture</translation>
    </message>
    <message>
        <source>%1 other drives below</source>
        <translation>%1 autres disques plus bas</translation>
    </message>
    <message>
        <source>%1 NTFS drives</source>
        <translation>%1 disques NTFS</translation>
    </message>
    <message>
        <source>%1 writable</source>
        <translation>%1 en écriture</translation>
    </message>
</context>
<context>
    <name>SpeedPane</name>
    <message>
        <source>Drive</source>
        <translation>Disque</translation>
    </message>
    <message>
        <source>MB/s</source>
        <translation>Mo/s</translation>
    </message>
    <message>
        <source>Read</source>
        <translation>Lecture</translation>
    </message>
    <message>
        <source>Start the test</source>
        <translation>Lancer le test</translation>
    </message>
    <message>
        <source>This computer (internal drive)</source>
        <translation>Cet ordinateur (disque interne)</translation>
    </message>
    <message>
        <source>Write</source>
        <translation>Écriture</translation>
    </message>
    <message>
        <source>Writes a temporary file of up to 512 MB, reads it back, then deletes it. The system cache is bypassed.</source>
        <translation>Écrit un fichier temporaire de 512 Mo au plus, le relit, puis le supprime. Le cache système est contourné.</translation>
    </message>
</context>
<context>
    <name>StatusArea</name>
    <message>
        <source>Do not unplug the drive.</source>
        <translation>Ne débranchez pas le disque.</translation>
    </message>
    <message>
        <source>Next time, no password for each tool: the disk-tools helper of %1 is switched off on this computer (the service “corvane-helper.socket” is masked). An administrator can switch it back on with “systemctl unmask corvane-helper.socket”, then “systemctl enable --now corvane-helper.socket”.</source>
        <translation>La prochaine fois, plus de mot de passe à chaque outil : l’assistant des outils disque de %1 est désactivé sur cet ordinateur (le service « corvane-helper.socket » est masqué). Un administrateur peut le réactiver avec « systemctl unmask corvane-helper.socket », puis « systemctl enable --now corvane-helper.socket ».</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Arrêter</translation>
    </message>
    <message>
        <source>The helper is not available for the disk tools in this copy of the app, so the password is asked. The system said: %1</source>
        <translation>L’assistant n’est pas disponible pour les outils disque dans cette copie de l’app ; le mot de passe est donc demandé. Le système a répondu : %1</translation>
    </message>
</context>
<context>
    <name>StrengthBar</name>
    <message>
        <source>Fair</source>
        <translation>Moyen</translation>
    </message>
    <message>
        <source>Strong</source>
        <translation>Fort</translation>
    </message>
    <message>
        <source>Very strong</source>
        <translation>Très fort</translation>
    </message>
    <message>
        <source>Weak</source>
        <translation>Faible</translation>
    </message>
</context>
<context>
    <name>SyncEngine</name>
    <message>
        <source>the copy cannot be read back</source>
        <translation>la copie ne peut pas être relue</translation>
    </message>
    <message>
        <source>that name is taken</source>
        <translation>ce nom est déjà pris</translation>
    </message>
    <message>
        <source> (the earlier version is in %1)</source>
        <translation> (la version précédente est dans %1)</translation>
    </message>
</context>
<context>
    <name>SyncForm</name>
    <message>
        <source>Both folders end up with the same files. What was deleted on one side is moved, on the other, to a folder named “Corvane Sync Trash”: nothing is erased. A file changed on both sides is kept in both versions.</source>
        <translation>Les deux dossiers finissent avec les mêmes fichiers. Ce qui a été supprimé d’un côté est déplacé, de l’autre, dans un dossier « Corvane Sync Trash » : rien n’est effacé. Un fichier modifié des deux côtés est gardé dans ses deux versions.</translation>
    </message>
    <message>
        <source>First folder</source>
        <translation>Premier dossier</translation>
    </message>
    <message>
        <source>One of the folders is inside the other.</source>
        <translation>L’un des dossiers est dans l’autre.</translation>
    </message>
    <message>
        <source>Preview</source>
        <translation>Aperçu</translation>
    </message>
    <message>
        <source>Second folder</source>
        <translation>Second dossier</translation>
    </message>
    <message>
        <source>Synchronise</source>
        <translation>Synchroniser</translation>
    </message>
    <message>
        <source>Verify: read every copy back and compare it with the original (SHA-256)</source>
        <translation>Vérifier : relire chaque copie et la comparer à l’original (SHA-256)</translation>
    </message>
</context>
<context>
    <name>SyncPlanView</name>
    <message>
        <source>1 folder</source>
        <translation>1 dossier</translation>
    </message>
    <message>
        <source>Both folders already hold the same files.</source>
        <translation>Les deux dossiers contiennent déjà les mêmes fichiers.</translation>
    </message>
    <message>
        <source>I checked both folders: go ahead</source>
        <translation>J’ai vérifié les deux dossiers : continuer</translation>
    </message>
    <message>
        <source>This would move %1 files to “Corvane Sync Trash”: most of what was there after the last sync. That happens when one folder was emptied, or is not the folder it was. Check both before going on.</source>
        <translation>%1 fichiers iraient dans « Corvane Sync Trash » : la plus grande partie de ce qui était là après la dernière synchronisation. Cela arrive quand un dossier a été vidé, ou n’est plus le même dossier. Vérifiez les deux avant de continuer.</translation>
    </message>
    <message>
        <source>%1 changed on both sides</source>
        <translation>%1 modifiés des deux côtés</translation>
    </message>
    <message>
        <source>%1 to the sync trash</source>
        <translation>%1 vers la corbeille de synchronisation</translation>
    </message>
    <message>
        <source>%1 folders</source>
        <translation>%1 dossiers</translation>
    </message>
    <message>
        <source>%1 left alone (two names that differ only by upper and lower case, or a file and a folder of the same name): %2</source>
        <translation>%1 laissés tels quels (deux noms qui ne diffèrent que par les majuscules, ou un fichier et un dossier du même nom) : %2</translation>
    </message>
    <message>
        <source>%1: new folder in %2</source>
        <translation>%1 : nouveau dossier dans %2</translation>
    </message>
    <message>
        <source>%1: changed on both sides; the older version is kept as “%2”</source>
        <translation>%1 : modifié des deux côtés ; l’ancienne version est gardée sous « %2 »</translation>
    </message>
    <message>
        <source>%1: to the sync trash of %2 (deleted in %3)</source>
        <translation>%1 : vers la corbeille de synchronisation de %2 (supprimé dans %3)</translation>
    </message>
    <message>
        <source>%1: empty folder removed from %2</source>
        <translation>%1 : dossier vide retiré de %2</translation>
    </message>
    <message>
        <source>… and %1 more</source>
        <translation>… et %1 autres</translation>
    </message>
</context>
<context>
    <name>SyncRuns</name>
    <message>
        <source>Stopped. What was done so far is kept; run the sync again to finish.</source>
        <translation>Arrêtée. Ce qui a été fait est conservé ; relancez la synchronisation pour terminer.</translation>
    </message>
    <message>
        <source>1 file copied (%1)</source>
        <translation>1 fichier copié (%1)</translation>
    </message>
    <message>
        <source>%1 files copied (%2)</source>
        <translation>%1 fichiers copiés (%2)</translation>
    </message>
    <message>
        <source>%1 changed on both sides: both versions kept</source>
        <translation>%1 modifiés des deux côtés : les deux versions gardées</translation>
    </message>
    <message>
        <source>%1 moved to “Corvane Sync Trash”</source>
        <translation>%1 déplacés dans « Corvane Sync Trash »</translation>
    </message>
    <message>
        <source>1 folder</source>
        <translation>1 dossier</translation>
    </message>
    <message>
        <source>%1 folders</source>
        <translation>%1 dossiers</translation>
    </message>
    <message>
        <source>Synchronised in %1: %2.</source>
        <translation>Synchronisé en %1 : %2.</translation>
    </message>
    <message>
        <source>Every copied file was read back and is identical (SHA-256).</source>
        <translation>Chaque fichier copié a été relu et est identique (SHA-256).</translation>
    </message>
    <message>
        <source>Nothing was changed.</source>
        <translation>Rien n’a été modifié.</translation>
    </message>
    <message>
        <source>%1 changed during the sync and were left for the next run.</source>
        <translation>%1 ont changé pendant la synchronisation et sont laissés pour la prochaine fois.</translation>
    </message>
    <message>
        <source>%1 copies DIFFERED from the original and were discarded: %2</source>
        <translation>%1 copies DIFFÉRAIENT de l’original et ont été écartées : %2</translation>
    </message>
    <message>
        <source>%1 not done: %2</source>
        <translation>%1 non faits : %2</translation>
    </message>
    <message>
        <source>The two folders cannot be synchronised: one of them is inside the other.</source>
        <translation>Les deux dossiers ne peuvent pas être synchronisés : l’un est dans l’autre.</translation>
    </message>
    <message>
        <source>Comparing the two folders…</source>
        <translation>Comparaison des deux dossiers…</translation>
    </message>
    <message>
        <source>Comparing the two folders… %1 found</source>
        <translation>Comparaison des deux dossiers… %1 trouvés</translation>
    </message>
    <message>
        <source>One of the two folders cannot be read. Is its drive plugged in?</source>
        <translation>L’un des deux dossiers est illisible. Son disque est-il branché ?</translation>
    </message>
    <message>
        <source>The folders changed since they were compared. Compare them again.</source>
        <translation>Les dossiers ont changé depuis la comparaison. Comparez-les à nouveau.</translation>
    </message>
    <message>
        <source>Synchronising…</source>
        <translation>Synchronisation…</translation>
    </message>
    <message>
        <source>Sync stopped</source>
        <translation>Synchronisation arrêtée</translation>
    </message>
    <message>
        <source>Sync finished</source>
        <translation>Synchronisation terminée</translation>
    </message>
    <message>
        <source>“%1” was not synchronised by itself: it would move %2 files to the Corvane Sync Trash, which is what happens when one of the folders was emptied or is not the right one. Open Copy &amp; Verify ▸ Two-way sync, load the preset and look at the preview.</source>
        <translation>« %1 » n’a pas été synchronisé automatiquement : %2 fichiers iraient dans la corbeille Corvane Sync Trash, ce qui arrive quand l’un des dossiers a été vidé ou n’est pas le bon. Ouvrez Copier et vérifier ▸ Synchronisation, chargez le préréglage et regardez l’aperçu.</translation>
    </message>
    <message>
        <source>Sync needs a look</source>
        <translation>Synchronisation à vérifier</translation>
    </message>
    <message>
        <source>Both folders already hold the same files.</source>
        <translation>Les deux dossiers contiennent déjà les mêmes fichiers.</translation>
    </message>
</context>
<context>
    <name>Texts</name>
    <message>
        <source>Disk</source>
        <translation>Disque</translation>
    </message>
    <message>
        <source>whole disk</source>
        <translation>disque entier</translation>
    </message>
    <message>
        <source>partition</source>
        <translation>partition</translation>
    </message>
    <message>
        <source>Disk Image</source>
        <translation>Image disque</translation>
    </message>
    <message>
        <source>Virtual Interface</source>
        <translation>Interface virtuelle</translation>
    </message>
    <message>
        <source>Loop Device</source>
        <translation>Périphérique loop</translation>
    </message>
    <message>
        <source>R %1 · W %2 MB/s</source>
        <translation>L %1 · É %2 Mo/s</translation>
    </message>
    <message>
        <source>Last speed test: read %1 MB/s, write %2 MB/s</source>
        <translation>Dernier test de vitesse : lecture %1 Mo/s, écriture %2 Mo/s</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sans titre</translation>
    </message>
</context>
<context>
    <name>ToolCarve</name>
    <message>
        <source>1 file found by its content. It has no name: recover it and look inside.</source>
        <translation>1 fichier trouvé par son contenu. Il n’a pas de nom : récupérez-le et regardez son contenu.</translation>
    </message>
    <message>
        <source>Reading the whole drive. This takes about as long as copying it…</source>
        <translation>Lecture du disque entier. Cela prend à peu près le temps de le copier…</translation>
    </message>
    <message>
        <source>Stopped before anything was found.</source>
        <translation>Arrêté avant d’avoir trouvé quoi que ce soit.</translation>
    </message>
    <message>
        <source>Stopped before anything was found. The drive was mounted again.</source>
        <translation>Arrêté avant d’avoir trouvé quoi que ce soit. Le disque a été remonté.</translation>
    </message>
    <message>
        <source>The deep scan found no photo, document, sound, video or archive in the free space of this drive. The drive was mounted again.</source>
        <translation>L’analyse approfondie n’a trouvé ni photo, ni document, ni son, ni vidéo, ni archive dans l’espace libre de ce disque. Le disque a été remonté.</translation>
    </message>
    <message>
        <source>The deep scan found no photo, document, sound, video or archive on this drive.</source>
        <translation>L’analyse approfondie n’a trouvé ni photo, ni document, ni son, ni vidéo, ni archive sur ce disque.</translation>
    </message>
    <message>
        <source>Unmounting…</source>
        <translation>Démontage…</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sans titre</translation>
    </message>
    <message>
        <source>archive</source>
        <translation>archive</translation>
    </message>
    <message>
        <source>audio</source>
        <translation>audio</translation>
    </message>
    <message>
        <source>document</source>
        <translation>document</translation>
    </message>
    <message>
        <source>photo</source>
        <translation>photo</translation>
    </message>
    <message>
        <source>video</source>
        <translation>vidéo</translation>
    </message>
    <message>
        <source>%1 needs direct access to “%2” to look for deleted files.</source>
        <translation>%1 a besoin d’un accès direct à « %2 » pour chercher les fichiers supprimés.</translation>
    </message>
    <message>
        <source>Stopped. %1 files were found in the part of the drive that was read. They have no names: recover them and look inside.</source>
        <translation>Arrêté. %1 fichiers ont été trouvés dans la partie du disque déjà lue. Ils n’ont pas de nom : récupérez-les et regardez leur contenu.</translation>
    </message>
    <message>
        <source>%1 files found by their content. They have no names: recover them and look inside.</source>
        <translation>%1 fichiers trouvés par leur contenu. Ils n’ont pas de nom : récupérez-les et regardez leur contenu.</translation>
    </message>
</context>
<context>
    <name>ToolCenter</name>
    <message>
        <source>Stopped.</source>
        <translation>Arrêté.</translation>
    </message>
    <message>
        <source>The operation failed.</source>
        <translation>L’opération a échoué.</translation>
    </message>
    <message>
        <source>The system did not let %1 work on this disk directly. Ask an administrator to allow %1 to use the disk, then try again. Nothing was changed on the drive.</source>
        <translation>Le système n’a pas laissé %1 travailler directement sur ce disque. Demandez à un administrateur d’autoriser %1 à utiliser le disque, puis réessayez. Rien n’a été modifié sur le disque.</translation>
    </message>
    <message>
        <source>The drive disconnected during the operation. Plug it back in: %1 checks it when it mounts, and repairs what the interruption left. If it happens again, try another cable, adapter or USB port; a drive that keeps dropping off may be failing.</source>
        <translation>Le disque s’est déconnecté pendant l’opération. Rebranchez-le : %1 le vérifie au montage et répare ce que l’interruption a laissé. Si cela se reproduit, essayez un autre câble, un autre adaptateur ou un autre port USB ; un disque qui se déconnecte sans cesse est peut-être en fin de vie.</translation>
    </message>
</context>
<context>
    <name>ToolCheck</name>
    <message>
        <source>Checking…</source>
        <translation>Vérification…</translation>
    </message>
    <message>
        <source>No problems found.</source>
        <translation>Aucun problème trouvé.</translation>
    </message>
    <message>
        <source>Problems were found. Nothing was changed: click Repair to fix them.</source>
        <translation>Des problèmes ont été trouvés. Rien n’a été modifié : cliquez sur Réparer pour les corriger.</translation>
    </message>
    <message>
        <source>Repaired. The drive is consistent again.</source>
        <translation>Réparé. Le disque est de nouveau cohérent.</translation>
    </message>
    <message>
        <source>Repairing…</source>
        <translation>Réparation…</translation>
    </message>
    <message>
        <source>The drive is in use and could not be unmounted.</source>
        <translation>Le disque est utilisé et n’a pas pu être démonté.</translation>
    </message>
    <message>
        <source>Unmounting…</source>
        <translation>Démontage…</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sans titre</translation>
    </message>
    <message>
        <source>File records read</source>
        <translation>Fiches de fichiers lues</translation>
    </message>
    <message>
        <source>Space marked as used but belonging to nothing</source>
        <translation>Espace marqué utilisé mais n’appartenant à rien</translation>
    </message>
    <message>
        <source>Space used by a file but marked free</source>
        <translation>Espace utilisé par un fichier mais marqué libre</translation>
    </message>
    <message>
        <source>File-table entries wrongly marked</source>
        <translation>Entrées de la table des fichiers mal marquées</translation>
    </message>
    <message>
        <source>Unreadable file records</source>
        <translation>Fiches de fichiers illisibles</translation>
    </message>
    <message>
        <source>Leftover record pieces</source>
        <translation>Morceaux de fiches orphelins</translation>
    </message>
    <message>
        <source>Files that lost their folder</source>
        <translation>Fichiers ayant perdu leur dossier</translation>
    </message>
    <message>
        <source>Entries sharing one name</source>
        <translation>Entrées partageant un même nom</translation>
    </message>
    <message>
        <source>Folder indexes to rebuild</source>
        <translation>Index de dossiers à refaire</translation>
    </message>
    <message>
        <source>%1 needs direct access to “%2” to check it.</source>
        <translation>%1 a besoin d’un accès direct à « %2 » pour le vérifier.</translation>
    </message>
    <message>
        <source>This volume has damage %1 does not repair. Nothing was changed. Run “chkdsk /f” on it in Windows. %2</source>
        <translation>Ce volume présente des dommages que %1 ne répare pas. Rien n’a été modifié. Lancez « chkdsk /f » sous Windows. %2</translation>
    </message>
</context>
<context>
    <name>ToolClone</name>
    <message>
        <source> The copy has the same volume identity as the source, so it was left unmounted: use one of the two drives at a time.</source>
        <translation> La copie a la même identité de volume que la source : elle est restée démontée. N’utilisez qu’un des deux disques à la fois.</translation>
    </message>
    <message>
        <source>Copying, then verifying…</source>
        <translation>Copie, puis vérification…</translation>
    </message>
    <message>
        <source>Copying…</source>
        <translation>Copie…</translation>
    </message>
    <message>
        <source>Source and destination overlap.</source>
        <translation>La source et la destination se chevauchent.</translation>
    </message>
    <message>
        <source>Stopped. The copy on the destination is incomplete: do not use it as it is. Clone again, or format it. The source was not changed.</source>
        <translation>Arrêté. La copie sur la destination est incomplète : ne l’utilisez pas telle quelle. Clonez de nouveau, ou formatez-la. La source n’a pas été modifiée.</translation>
    </message>
    <message>
        <source>Stopped. The incomplete image file was removed. The source was not changed.</source>
        <translation>Arrêté. Le fichier image incomplet a été supprimé. La source n’a pas été modifiée.</translation>
    </message>
    <message>
        <source>The destination is smaller than the source.</source>
        <translation>La destination est plus petite que la source.</translation>
    </message>
    <message>
        <source>The disk tools work on external drives only.</source>
        <translation>Les outils disque ne travaillent que sur des disques externes.</translation>
    </message>
    <message>
        <source>The image cannot be stored on the drive being copied. Choose a folder on another drive.</source>
        <translation>L’image ne peut pas être enregistrée sur le disque copié. Choisissez un dossier sur un autre disque.</translation>
    </message>
    <message>
        <source>The image file could not be created there.</source>
        <translation>Le fichier image n’a pas pu être créé à cet endroit.</translation>
    </message>
    <message>
        <source>Unmounting…</source>
        <translation>Démontage…</translation>
    </message>
    <message>
        <source>There is not enough free space there for the image: it needs %1.</source>
        <translation>Il n’y a pas assez d’espace libre à cet endroit pour l’image : il faut %1.</translation>
    </message>
    <message>
        <source>%1 needs direct access to both drives to copy one onto the other.</source>
        <translation>%1 a besoin d’un accès direct aux deux disques pour copier l’un sur l’autre.</translation>
    </message>
    <message>
        <source>%1 copied and verified, identical to the source.</source>
        <translation>%1 copiés et vérifiés, identiques à la source.</translation>
    </message>
    <message>
        <source>%1 copied.</source>
        <translation>%1 copiés.</translation>
    </message>
</context>
<context>
    <name>ToolCopy</name>
    <message>
        <source>The folders of “%1” cannot be found. Is the drive plugged in?</source>
        <translation>Les dossiers de « %1 » sont introuvables. Le disque est-il branché?</translation>
    </message>
</context>
<context>
    <name>ToolDefrag</name>
    <message>
        <source>Rewriting fragmented files…</source>
        <translation>Réécriture des fichiers fragmentés…</translation>
    </message>
    <message>
        <source>Stopped. The files already rewritten stay rewritten; the others were left as they were. Nothing is lost.</source>
        <translation>Arrêté. Les fichiers déjà réécrits le restent ; les autres sont restés tels quels. Rien n’est perdu.</translation>
    </message>
    <message>
        <source>Unmounting…</source>
        <translation>Démontage…</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sans titre</translation>
    </message>
    <message>
        <source>Files rewritten: %1. Pieces before / after: %2.</source>
        <translation>Fichiers réécrits : %1. Morceaux avant / après : %2.</translation>
    </message>
    <message>
        <source>%1 needs direct access to “%2” to defragment it.</source>
        <translation>%1 a besoin d’un accès direct à « %2 » pour le défragmenter.</translation>
    </message>
</context>
<context>
    <name>ToolDeleted</name>
    <message>
        <source>1 deleted file found. Tick it to recover it.</source>
        <translation>1 fichier supprimé trouvé. Cochez-le pour le récupérer.</translation>
    </message>
    <message>
        <source>No deleted file can be found on this drive any more. The drive was mounted again.</source>
        <translation>Aucun fichier supprimé n’est plus retrouvable sur ce disque. Le disque a été remonté.</translation>
    </message>
    <message>
        <source>Reading the file table…</source>
        <translation>Lecture de la table des fichiers…</translation>
    </message>
    <message>
        <source>Recycle Bin</source>
        <translation>Corbeille de Windows</translation>
    </message>
    <message>
        <source>Stopped. The drive was mounted again.</source>
        <translation>Arrêté. Le disque a été remonté.</translation>
    </message>
    <message>
        <source>Trash</source>
        <translation>Corbeille</translation>
    </message>
    <message>
        <source>Unmounting…</source>
        <translation>Démontage…</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sans titre</translation>
    </message>
    <message>
        <source>%1 needs direct access to “%2” to look for deleted files.</source>
        <translation>%1 a besoin d’un accès direct à « %2 » pour chercher les fichiers supprimés.</translation>
    </message>
    <message>
        <source>%1 deleted files found. Choose the ones to recover.</source>
        <translation>%1 fichiers supprimés trouvés. Choisissez ceux à récupérer.</translation>
    </message>
</context>
<context>
    <name>ToolDiskGuard</name>
    <message>
        <source>The disk could not be found.</source>
        <translation>Le disque est introuvable.</translation>
    </message>
    <message>
        <source>The disk is in use.</source>
        <translation>Le disque est utilisé.</translation>
    </message>
    <message>
        <source>This disk holds the running system, this app or your home folder, so it is never erased.</source>
        <translation>Ce disque contient le système en cours, cette app ou votre dossier personnel : il n’est jamais effacé.</translation>
    </message>
    <message>
        <source>You are not allowed to change this disk.</source>
        <translation>Vous n’êtes pas autorisé à modifier ce disque.</translation>
    </message>
</context>
<context>
    <name>ToolErase</name>
    <message>
        <source>Erasing free space…</source>
        <translation>Effacement de l’espace libre…</translation>
    </message>
    <message>
        <source>This drive is read-only.</source>
        <translation>Ce disque est en lecture seule.</translation>
    </message>
    <message>
        <source>Erased %1 of free space in %2 min. Your files were not touched.</source>
        <translation>%1 d’espace libre effacés en %2 min. Vos fichiers n’ont pas été touchés.</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 sur %2</translation>
    </message>
    <message>
        <source>Stopped. %1 of free space was erased; the rest was not.</source>
        <translation>Arrêté. %1 d’espace libre ont été effacés; le reste ne l’a pas été.</translation>
    </message>
</context>
<context>
    <name>ToolFormat</name>
    <message>
        <source>Erasing…</source>
        <translation>Effacement…</translation>
    </message>
    <message>
        <source>Writing the NTFS volume…</source>
        <translation>Écriture du volume NTFS…</translation>
    </message>
    <message>
        <source>“%1” is ready, formatted as %2.</source>
        <translation>« %1 » est prêt, formaté en %2.</translation>
    </message>
</context>
<context>
    <name>ToolHelperRun</name>
    <message>
        <source>The helper tool is missing from the app. Reinstall the app.</source>
        <translation>L’outil auxiliaire est absent de l’app. Réinstallez l’app.</translation>
    </message>
</context>
<context>
    <name>ToolInspect</name>
    <message>
        <source>Holds files someone put in the Trash: removing it deletes them for good.</source>
        <translation>Contient des fichiers mis à la corbeille : le supprimer les efface définitivement.</translation>
    </message>
    <message>
        <source>Holds earlier versions of documents, which cannot be made again.</source>
        <translation>Contient des versions antérieures de documents, qui ne peuvent pas être recréées.</translation>
    </message>
    <message>
        <source>May hold a Mac file’s tags, resource fork or other data, lost without it.</source>
        <translation>Peut contenir les étiquettes, la ressource ou d’autres données d’un fichier Mac, perdues sans lui.</translation>
    </message>
    <message>
        <source>%1 files · %2 in all</source>
        <translation>%1 fichiers · %2 au total</translation>
    </message>
    <message>
        <source>No duplicates found.</source>
        <translation>Aucun doublon trouvé.</translation>
    </message>
    <message>
        <source>%1 groups · %2 could be freed</source>
        <translation>%1 groupes · %2 récupérables</translation>
    </message>
    <message>
        <source>Nothing to clean.</source>
        <translation>Rien à nettoyer.</translation>
    </message>
    <message>
        <source>%1 items · %2</source>
        <translation>%1 éléments · %2</translation>
    </message>
    <message>
        <source>Only in the first:  %1</source>
        <translation>Seulement dans le premier :  %1</translation>
    </message>
    <message>
        <source>Only in the second:  %1</source>
        <translation>Seulement dans le second :  %1</translation>
    </message>
    <message>
        <source>%1 identical · %2 different · %3 only in the first · %4 only in the second</source>
        <translation>%1 identiques · %2 différents · %3 seulement dans le premier · %4 seulement dans le second</translation>
    </message>
    <message>
        <source>The two folders are identical: %1 files compared byte for byte.</source>
        <translation>Les deux dossiers sont identiques : %1 fichiers comparés octet par octet.</translation>
    </message>
    <message>
        <source>Measuring the files…</source>
        <translation>Mesure des fichiers…</translation>
    </message>
    <message>
        <source>Looking for identical files…</source>
        <translation>Recherche des fichiers identiques…</translation>
    </message>
    <message>
        <source>Looking for junk…</source>
        <translation>Recherche des résidus…</translation>
    </message>
    <message>
        <source>Comparing…</source>
        <translation>Comparaison…</translation>
    </message>
    <message>
        <source>Removing…</source>
        <translation>Suppression…</translation>
    </message>
    <message>
        <source>Moved %1 items (%2) to the Trash.</source>
        <translation>%1 éléments (%2) placés dans la corbeille.</translation>
    </message>
    <message>
        <source>Deleted %1 items (%2) for good.</source>
        <translation>%1 éléments (%2) supprimés définitivement.</translation>
    </message>
    <message>
        <source>Nothing was removed.</source>
        <translation>Rien n’a été supprimé.</translation>
    </message>
    <message>
        <source>%1 could not be removed.</source>
        <translation>%1 n’ont pas pu être supprimés.</translation>
    </message>
    <message>
        <source>“%1” changed after the scan: scan again.</source>
        <translation>« %1 » a changé depuis l’analyse : relancez-la.</translation>
    </message>
</context>
<context>
    <name>ToolPanes</name>
    <message>
        <source>Intact</source>
        <translation>Intact</translation>
    </message>
    <message>
        <source>Partly overwritten</source>
        <translation>Écrasé en partie</translation>
    </message>
    <message>
        <source>Overwritten</source>
        <translation>Écrasé</translation>
    </message>
    <message>
        <source>Folder no longer known</source>
        <translation>Dossier désormais inconnu</translation>
    </message>
    <message>
        <source>folder deleted too</source>
        <translation>dossier supprimé aussi</translation>
    </message>
    <message>
        <source>By content</source>
        <translation>Par contenu</translation>
    </message>
    <message>
        <source>Partition %1: %2</source>
        <translation>Partition %1 : %2</translation>
    </message>
    <message>
        <source>about %1 min left</source>
        <translation>environ %1 min restantes</translation>
    </message>
    <message>
        <source>about %1 h left</source>
        <translation>environ %1 h restantes</translation>
    </message>
</context>
<context>
    <name>ToolPartition</name>
    <message>
        <source>Deleting the partition…</source>
        <translation>Suppression de la partition…</translation>
    </message>
    <message>
        <source>Partitioning…</source>
        <translation>Partitionnement…</translation>
    </message>
    <message>
        <source>Partition %1: %2</source>
        <translation>Partition %1 : %2</translation>
    </message>
    <message>
        <source>Writing the NTFS volume “%1”…</source>
        <translation>Écriture du volume NTFS « %1 »…</translation>
    </message>
    <message>
        <source>The disk now has %1 partitions: %2.</source>
        <translation>Le disque a maintenant %1 partitions : %2.</translation>
    </message>
    <message>
        <source>The partition “%1” was deleted. Its %2 are now free space on the disk; the other partitions were not touched.</source>
        <translation>La partition « %1 » a été supprimée. Ses %2 sont maintenant de l’espace libre sur le disque ; les autres partitions n’ont pas été touchées.</translation>
    </message>
</context>
<context>
    <name>ToolRecover</name>
    <message>
        <source>That folder is on the drive being recovered. Choose a folder on another drive, so nothing is written over the files you want back.</source>
        <translation>Ce dossier se trouve sur le disque en cours de récupération. Choisissez un dossier sur un autre disque, pour ne rien écrire par-dessus les fichiers à récupérer.</translation>
    </message>
    <message>
        <source>%1 needs direct access to the drive to recover files.</source>
        <translation>%1 a besoin d’un accès direct au disque pour récupérer des fichiers.</translation>
    </message>
    <message>
        <source>Recovering %1 of %2: %3</source>
        <translation>Récupération %1 sur %2 : %3</translation>
    </message>
    <message>
        <source>1 file recovered into “%1”. Open it to check: a recovered file can be damaged if part of it was overwritten.</source>
        <translation>1 fichier récupéré dans « %1 ». Ouvrez-le pour vérifier : un fichier récupéré peut être endommagé si une partie a été écrasée.</translation>
    </message>
    <message>
        <source>%1 files recovered into “%2”. Open them to check: a recovered file can be damaged if part of it was overwritten.</source>
        <translation>%1 fichiers récupérés dans « %2 ». Ouvrez-les pour vérifier : un fichier récupéré peut être endommagé si une partie a été écrasée.</translation>
    </message>
    <message>
        <source>Could not be recovered: %1.</source>
        <translation>Non récupérés : %1.</translation>
    </message>
</context>
<context>
    <name>ToolResize</name>
    <message>
        <source>Checking the result…</source>
        <translation>Vérification du résultat…</translation>
    </message>
    <message>
        <source>Checking the volume…</source>
        <translation>Vérification du volume…</translation>
    </message>
    <message>
        <source>Creating the new partition…</source>
        <translation>Création de la nouvelle partition…</translation>
    </message>
    <message>
        <source>Growing the volume…</source>
        <translation>Agrandissement du volume…</translation>
    </message>
    <message>
        <source>Measuring the volume…</source>
        <translation>Mesure du volume…</translation>
    </message>
    <message>
        <source>Shrinking the volume…</source>
        <translation>Réduction du volume…</translation>
    </message>
    <message>
        <source>Stopped. The volume is whole and usable at the size it had reached; run the resize again to finish.</source>
        <translation>Arrêté. Le volume est entier et utilisable à la taille atteinte ; relancez le redimensionnement pour terminer.</translation>
    </message>
    <message>
        <source>The check found problems on this volume, so it was not resized. Nothing was changed. Repair it first (Rescue ▸ Repair, or chkdsk in Windows).</source>
        <translation>La vérification a trouvé des problèmes sur ce volume : il n’a pas été redimensionné. Rien n’a été modifié. Réparez-le d’abord (Secours ▸ Réparer, ou chkdsk sous Windows).</translation>
    </message>
    <message>
        <source>The volume was resized, but the check afterwards reported problems. Do not write to it: run “chkdsk /f” on it in Windows and tell the developer.</source>
        <translation>Le volume a été redimensionné, mais la vérification qui a suivi signale des problèmes. N’y écrivez pas : lancez « chkdsk /f » sous Windows et prévenez le développeur.</translation>
    </message>
    <message>
        <source>Unmounting…</source>
        <translation>Démontage…</translation>
    </message>
    <message>
        <source>%1 needs direct access to the drive to resize the volume.</source>
        <translation>%1 a besoin d’un accès direct au disque pour redimensionner le volume.</translation>
    </message>
    <message>
        <source>%1 needs direct access to the drive to measure it.</source>
        <translation>%1 a besoin d’un accès direct au disque pour le mesurer.</translation>
    </message>
    <message>
        <source>“%1” is now %2, with all its files. It was checked before and after.</source>
        <translation>« %1 » fait maintenant %2, avec tous ses fichiers. Il a été vérifié avant et après.</translation>
    </message>
    <message>
        <source>The new partition could not be created: the freed space is still free. %1</source>
        <translation>La nouvelle partition n’a pas pu être créée : l’espace libéré reste libre. %1</translation>
    </message>
    <message>
        <source>A new %1 partition was created in the freed space.</source>
        <translation>Une nouvelle partition %1 a été créée dans l’espace libéré.</translation>
    </message>
</context>
<context>
    <name>ToolRun</name>
    <message>
        <source>Stopping…</source>
        <translation>Arrêt…</translation>
    </message>
</context>
<context>
    <name>ToolSpeed</name>
    <message>
        <source>Not enough free space for a test file.</source>
        <translation>Pas assez d’espace libre pour un fichier de test.</translation>
    </message>
    <message>
        <source>Reading…</source>
        <translation>Lecture…</translation>
    </message>
    <message>
        <source>The speed test needs to write: this drive is read-only.</source>
        <translation>Le test de vitesse doit écrire : ce disque est en lecture seule.</translation>
    </message>
    <message>
        <source>Writing…</source>
        <translation>Écriture…</translation>
    </message>
    <message>
        <source>Write %1 MB/s · Read %2 MB/s</source>
        <translation>Écriture %1 Mo/s · Lecture %2 Mo/s</translation>
    </message>
</context>
<context>
    <name>ToolWipe</name>
    <message>
        <source>Every byte of the disk was overwritten and read back to check. It is now blank: format it below to use it again.</source>
        <translation>Chaque octet du disque a été écrasé puis relu pour vérification. Il est maintenant vierge : formatez-le ci-dessous pour l’utiliser de nouveau.</translation>
    </message>
    <message>
        <source>Every byte of the disk was overwritten. It is now blank: format it below to use it again.</source>
        <translation>Chaque octet du disque a été écrasé. Il est maintenant vierge : formatez-le ci-dessous pour l’utiliser de nouveau.</translation>
    </message>
    <message>
        <source>Overwriting the whole disk with random data, then reading it back…</source>
        <translation>Écrasement du disque entier avec des données aléatoires, puis relecture…</translation>
    </message>
    <message>
        <source>Overwriting the whole disk with random data…</source>
        <translation>Écrasement du disque entier avec des données aléatoires…</translation>
    </message>
    <message>
        <source>Overwriting the whole disk with zeroes, then reading it back…</source>
        <translation>Écrasement du disque entier avec des zéros, puis relecture…</translation>
    </message>
    <message>
        <source>Overwriting the whole disk…</source>
        <translation>Écrasement du disque entier…</translation>
    </message>
    <message>
        <source>Stopped. The beginning of the disk was overwritten and the rest still holds its old content. The disk has no usable layout now: format it below, or erase it again.</source>
        <translation>Arrêté. Le début du disque a été écrasé et le reste garde son ancien contenu. Le disque n’a plus de structure utilisable : formatez-le ci-dessous, ou effacez-le de nouveau.</translation>
    </message>
    <message>
        <source>The disk was overwritten, but reading it back did not give what was written. This drive does not store data reliably: do not trust it with files.</source>
        <translation>Le disque a été écrasé, mais sa relecture n’a pas rendu ce qui avait été écrit. Ce disque ne conserve pas les données de façon fiable : ne lui confiez pas de fichiers.</translation>
    </message>
    <message>
        <source>Unmounting…</source>
        <translation>Démontage…</translation>
    </message>
    <message>
        <source>%1 needs direct access to the disk to erase it completely.</source>
        <translation>%1 a besoin d’un accès direct au disque pour l’effacer complètement.</translation>
    </message>
</context>
<context>
    <name>ToolsSupport</name>
    <message>
        <source>about %1 h left</source>
        <translation>environ %1 h restantes</translation>
    </message>
    <message>
        <source>about %1 min left</source>
        <translation>environ %1 min restantes</translation>
    </message>
    <message>
        <source>Copy &amp; Verify</source>
        <translation>Copier et vérifier</translation>
    </message>
    <message>
        <source>Copy files and folders, then check every byte</source>
        <translation>Copier fichiers et dossiers, puis vérifier chaque octet</translation>
    </message>
    <message>
        <source>Encrypt</source>
        <translation>Chiffrer</translation>
    </message>
    <message>
        <source>Lock files and folders with a password</source>
        <translation>Verrouiller fichiers et dossiers par mot de passe</translation>
    </message>
    <message>
        <source>Speed test</source>
        <translation>Test de vitesse</translation>
    </message>
    <message>
        <source>How fast a drive reads and writes</source>
        <translation>Vitesse de lecture et d’écriture</translation>
    </message>
    <message>
        <source>Erase free space</source>
        <translation>Effacer l’espace libre</translation>
    </message>
    <message>
        <source>Make deleted files unrecoverable</source>
        <translation>Rendre les fichiers supprimés irrécupérables</translation>
    </message>
    <message>
        <source>Analyze</source>
        <translation>Analyser</translation>
    </message>
    <message>
        <source>Big files, duplicates, junk, compare</source>
        <translation>Gros fichiers, doublons, résidus, comparer</translation>
    </message>
    <message>
        <source>Defragment</source>
        <translation>Défragmenter</translation>
    </message>
    <message>
        <source>Put each file back in one piece</source>
        <translation>Remettre chaque fichier d’un seul tenant</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>Formater</translation>
    </message>
    <message>
        <source>Erase and start fresh</source>
        <translation>Effacer et repartir de zéro</translation>
    </message>
    <message>
        <source>Clone</source>
        <translation>Cloner</translation>
    </message>
    <message>
        <source>An exact copy, any file system</source>
        <translation>Une copie exacte, tout système de fichiers</translation>
    </message>
    <message>
        <source>Rescue</source>
        <translation>Secours</translation>
    </message>
    <message>
        <source>Check, repair, recover deleted files</source>
        <translation>Vérifier, réparer, récupérer des fichiers</translation>
    </message>
    <message>
        <source>Reading back: %1 of %2 checked</source>
        <translation>Relecture : %1 sur %2 vérifiés</translation>
    </message>
    <message>
        <source>%1 of %2 overwritten</source>
        <translation>%1 sur %2 écrasés</translation>
    </message>
</context>
<context>
    <name>ToolsView</name>
    <message>
        <source>Toolkit</source>
        <translation>Boîte à outils</translation>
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
    <name>UnlockForm</name>
    <message>
        <source>Change…</source>
        <translation>Changer…</translation>
    </message>
    <message>
        <source>Choose a vault…</source>
        <translation>Choisir un coffre…</translation>
    </message>
    <message>
        <source>Drop a vault here</source>
        <translation>Déposez un coffre ici</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Mot de passe</translation>
    </message>
    <message>
        <source>Password filled in from your password manager</source>
        <translation>Mot de passe rempli depuis votre gestionnaire de mots de passe</translation>
    </message>
    <message>
        <source>The files come out in a new folder named after the vault, wherever you choose. The vault itself is not changed.</source>
        <translation>Les fichiers sortent dans un nouveau dossier au nom du coffre, à l’endroit choisi. Le coffre lui-même n’est pas modifié.</translation>
    </message>
    <message>
        <source>This file is not a %1 vault.</source>
        <translation>Ce fichier n’est pas un coffre %1.</translation>
    </message>
    <message>
        <source>Unlock here</source>
        <translation>Déverrouiller ici</translation>
    </message>
    <message>
        <source>Unlock into…</source>
        <translation>Déverrouiller dans…</translation>
    </message>
    <message>
        <source>Vaults</source>
        <translation>Coffres</translation>
    </message>
</context>
<context>
    <name>UpdateButton</name>
    <message>
        <source>Update %1</source>
        <translation>Mise à jour %1</translation>
    </message>
</context>
<context>
    <name>VaultFormat</name>
    <message>
        <source>The system could not make random numbers.</source>
        <translation>Le système n’a pas pu produire de nombres aléatoires.</translation>
    </message>
    <message>
        <source>not a Corvane Lumbra vault</source>
        <translation>ce n’est pas un coffre Corvane Lumbra</translation>
    </message>
    <message>
        <source>made by a newer version of the app</source>
        <translation>créé par une version plus récente de l’app</translation>
    </message>
    <message>
        <source>too short</source>
        <translation>trop court</translation>
    </message>
    <message>
        <source>cut off</source>
        <translation>tronqué</translation>
    </message>
    <message>
        <source>a block does not check out</source>
        <translation>un bloc ne se vérifie pas</translation>
    </message>
    <message>
        <source>data after the end</source>
        <translation>données après la fin</translation>
    </message>
    <message>
        <source>unknown record</source>
        <translation>enregistrement inconnu</translation>
    </message>
    <message>
        <source>unsafe file name</source>
        <translation>nom de fichier dangereux</translation>
    </message>
    <message>
        <source>Could not create the vault file.</source>
        <translation>Impossible de créer le fichier du coffre.</translation>
    </message>
    <message>
        <source>changed while it was being locked</source>
        <translation>a changé pendant le verrouillage</translation>
    </message>
    <message>
        <source>the check after writing failed</source>
        <translation>la vérification après écriture a échoué</translation>
    </message>
    <message>
        <source>could not be written</source>
        <translation>n’a pas pu être écrit</translation>
    </message>
    <message>
        <source>could not be found</source>
        <translation>introuvable</translation>
    </message>
    <message>
        <source>two chosen items have this name; rename one of them</source>
        <translation>deux éléments choisis portent ce nom ; renommez l’un d’eux</translation>
    </message>
    <message>
        <source>The vault file cannot be saved inside an item being locked.</source>
        <translation>Le fichier du coffre ne peut pas être enregistré dans un élément à verrouiller.</translation>
    </message>
    <message>
        <source>name too long</source>
        <translation>nom trop long</translation>
    </message>
    <message>
        <source>The vault would be too large.</source>
        <translation>Le coffre serait trop grand.</translation>
    </message>
    <message>
        <source>Wrong password.</source>
        <translation>Mot de passe incorrect.</translation>
    </message>
    <message>
        <source>Stopped.</source>
        <translation>Arrêté.</translation>
    </message>
    <message>
        <source>The vault is damaged or incomplete: %1</source>
        <translation>Le coffre est endommagé ou incomplet : %1</translation>
    </message>
</context>
<context>
    <name>VaultPane</name>
    <message>
        <source>Lock</source>
        <translation>Verrouiller</translation>
    </message>
    <message>
        <source>Unlock</source>
        <translation>Déverrouiller</translation>
    </message>
</context>
<context>
    <name>VaultRuns</name>
    <message>
        <source>Checking the vault…</source>
        <translation>Vérification du coffre…</translation>
    </message>
    <message>
        <source>Encrypting · %1 of %2</source>
        <translation>Chiffrement · %1 sur %2</translation>
    </message>
    <message>
        <source>Decrypting…</source>
        <translation>Déchiffrement…</translation>
    </message>
    <message>
        <source>The vault cannot be saved inside a file or folder it locks. Choose another place.</source>
        <translation>Le coffre ne peut pas être enregistré dans un fichier ou dossier qu’il verrouille. Choisissez un autre endroit.</translation>
    </message>
    <message>
        <source>Preparing the key…</source>
        <translation>Préparation de la clé…</translation>
    </message>
    <message>
        <source>Locked %1 files (%2) in “%3”, then opened it again to check every byte.</source>
        <translation>%1 fichiers (%2) verrouillés dans « %3 », puis rouvert pour vérifier chaque octet.</translation>
    </message>
    <message>
        <source>Password saved in your password manager.</source>
        <translation>Mot de passe enregistré dans votre gestionnaire de mots de passe.</translation>
    </message>
    <message>
        <source>The password could not be saved: keep it somewhere safe.</source>
        <translation>Le mot de passe n’a pas pu être enregistré : conservez-le en lieu sûr.</translation>
    </message>
    <message>
        <source>%1 originals moved to the Trash.</source>
        <translation>%1 originaux placés dans la corbeille.</translation>
    </message>
    <message>
        <source>%1 links skipped.</source>
        <translation>%1 liens ignorés.</translation>
    </message>
    <message>
        <source>Vault locked</source>
        <translation>Coffre verrouillé</translation>
    </message>
    <message>
        <source>Checking the password…</source>
        <translation>Vérification du mot de passe…</translation>
    </message>
    <message>
        <source>Unlocked %1 files (%2) into “%3”. Every block was checked.</source>
        <translation>%1 fichiers (%2) déverrouillés dans « %3 ». Chaque bloc a été vérifié.</translation>
    </message>
    <message>
        <source>use the saved password of “%1”</source>
        <translation>utiliser le mot de passe enregistré de « %1 »</translation>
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
        <source>Welcome to %1</source>
        <translation>Bienvenue dans %1</translation>
    </message>
</context>
<context>
    <name>WholeDiskWipe</name>
    <message>
        <source>Disk</source>
        <translation>Disque</translation>
    </message>
    <message>
        <source>Erase all of “%1”?</source>
        <translation>Effacer tout « %1 » ?</translation>
    </message>
    <message>
        <source>Erase the whole disk</source>
        <translation>Effacer le disque entier</translation>
    </message>
    <message>
        <source>Erase the whole disk…</source>
        <translation>Effacer le disque entier…</translation>
    </message>
    <message>
        <source>Erase “%1”?</source>
        <translation>Effacer « %1 » ?</translation>
    </message>
    <message>
        <source>Everything on the whole disk will be erased for good. Nothing can be recovered afterwards, not even with the Rescue tool. You can stop it while it runs, but what was already overwritten stays overwritten.</source>
        <translation>Tout le contenu du disque entier sera effacé définitivement. Rien ne pourra être récupéré ensuite, même avec l’outil Secours. Vous pouvez l’arrêter en cours de route, mais ce qui est déjà écrasé le reste.</translation>
    </message>
    <message>
        <source>Leave it blank</source>
        <translation>Le laisser vierge</translation>
    </message>
    <message>
        <source>Overwrites every byte of the disk: all its partitions and files, and everything that was ever deleted from it. Use this before selling or giving away a drive. It takes about as long as filling the drive. On flash drives and SSDs a few spare blocks the drive keeps for itself cannot be reached.</source>
        <translation>Écrase chaque octet du disque : toutes ses partitions et ses fichiers, et tout ce qui en a déjà été supprimé. À utiliser avant de vendre ou de donner un disque. La durée est à peu près celle du remplissage du disque. Sur les clés USB et les SSD, quelques blocs de réserve que le disque garde pour lui restent hors d’atteinte.</translation>
    </message>
    <message>
        <source>Random data</source>
        <translation>Des données aléatoires</translation>
    </message>
    <message>
        <source>Random data leaves nothing to tell an erased disk from one full of encrypted files. It is no slower than zeroes.</source>
        <translation>Des données aléatoires ne laissent rien qui distingue un disque effacé d’un disque rempli de fichiers chiffrés. Ce n’est pas plus lent que des zéros.</translation>
    </message>
    <message>
        <source>Read the whole disk back afterwards, to check that it holds what was written (doubles the time)</source>
        <translation>Relire ensuite le disque entier, pour vérifier qu’il contient ce qui a été écrit (double la durée)</translation>
    </message>
    <message>
        <source>The erase of “%1” was stopped part-way: its partitions are gone, but some of the old data is still on it. To use it again it needs a format: choose one here. To remove everything, run the erase again.</source>
        <translation>L’effacement de « %1 » a été arrêté en cours de route : ses partitions ont disparu, mais une partie des anciennes données s’y trouve encore. Pour le réutiliser, il faut le formater : choisissez un format ici. Pour tout supprimer, relancez l’effacement.</translation>
    </message>
    <message>
        <source>This cannot be undone.</source>
        <translation>Cette action est irréversible.</translation>
    </message>
    <message>
        <source>Write</source>
        <translation>Écrire</translation>
    </message>
    <message>
        <source>Zeroes</source>
        <translation>Des zéros</translation>
    </message>
    <message>
        <source>Zeroes are enough to make the old content unreadable, and the disk reads as empty afterwards.</source>
        <translation>Des zéros suffisent à rendre l’ancien contenu illisible, et le disque se lit ensuite comme vide.</translation>
    </message>
    <message>
        <source>“%1” is blank. To use it again it needs a format: choose one here, or leave it blank.</source>
        <translation>« %1 » est vierge. Pour le réutiliser, il faut le formater : choisissez un format ici, ou laissez-le vierge.</translation>
    </message>
    <message>
        <source>Format as %1</source>
        <translation>Formater en %1</translation>
    </message>
    <message>
        <source>Erase and format as %1</source>
        <translation>Effacer et formater en %1</translation>
    </message>
</context>
<context>
    <name>WipePane</name>
    <message>
        <source>Deleted files will no longer be recoverable. Files that are on the drive now stay as they are.</source>
        <translation>Les fichiers supprimés ne seront plus récupérables. Les fichiers présents sur le disque restent tels quels.</translation>
    </message>
    <message>
        <source>Drive</source>
        <translation>Disque</translation>
    </message>
    <message>
        <source>Erase free space</source>
        <translation>Effacer l’espace libre</translation>
    </message>
    <message>
        <source>Erase free space…</source>
        <translation>Effacer l’espace libre…</translation>
    </message>
    <message>
        <source>Erase the free space of “%1”?</source>
        <translation>Effacer l’espace libre de « %1 »?</translation>
    </message>
    <message>
        <source>Free space only</source>
        <translation>Espace libre seulement</translation>
    </message>
    <message>
        <source>The whole disk</source>
        <translation>Le disque entier</translation>
    </message>
    <message>
        <source>Untitled</source>
        <translation>Sans titre</translation>
    </message>
    <message>
        <source>When a file is deleted, its contents stay on the drive until something else is written over them, and recovery software can bring them back. This fills the drive&apos;s free space with zeros, then frees it again. The files on the drive are not touched.</source>
        <translation>Quand un fichier est supprimé, son contenu reste sur le disque jusqu’à ce qu’autre chose soit écrit par-dessus, et un logiciel de récupération peut le retrouver. Cet outil remplit l’espace libre de zéros, puis le libère. Les fichiers du disque ne sont pas touchés.</translation>
    </message>
    <message>
        <source>%1 to erase. This can take a long time on a large or slow drive. On flash drives and SSDs a few leftover blocks can survive, because the drive moves data around by itself.</source>
        <translation>%1 à effacer. Cela peut être long sur un disque volumineux ou lent. Sur les clés USB et les SSD, quelques blocs peuvent subsister, car le disque déplace lui-même les données.</translation>
    </message>
</context>
</TS>

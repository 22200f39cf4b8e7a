export { nativeFileSystem, type FileSystem, type FileStat, type FileEntry } from './file-system';
export {
  PROJECT_EXTENSION,
  DEFAULT_FILE_NAME,
  TOO_MANY_COPIES,
  sanitizeProjectFileName,
  ensureZezeraExtension,
  isProjectFileName,
  joinPath,
  folderOf,
  fileNameOf,
  checkProjectId,
  workingCopyFileName,
  backupStamp,
  backupFileName,
  backupTimeOf,
  duplicateCandidates,
} from './paths';
export {
  ProjectBackups,
  backupRotation,
  DEFAULT_BACKUP_ROTATION,
  type BackupEntry,
  type BackupSummary,
  type Logger,
  type LogLevel,
} from './backups';
export {
  ProjectFiles,
  PROJECT_FILE_FILTER,
  type ProjectFilesOptions,
  type FilePreferences,
  type SystemFolders,
  type RecoveryMeta,
  type CreatedProjectFiles,
} from './project-files';
export {
  ProjectOperations,
  repointMedia,
  EMPTY_NAME,
  MISSING_METADATA,
  CLOUD_RENAME_FAILED,
  leaveFailed,
  type CloudProjects,
  type DuplicateAssetsResult,
  type DuplicateRequest,
  type DuplicateResult,
  type ProjectOperationsOptions,
} from './project-operations';

import { accessReason, type AccessReason, type RoomStatus } from './room.svelte';

/*
 * Whether the open project may be edited here: the member's role, the room's status and whether
 * the document has an adaptation. Every edit, save push and operation send obeys `readOnly`.
 */
export class EditorAccess {
  role = $state<string | null>(null);
  isCloud = $state(false);
  roomStatus = $state<RoomStatus>('idle');
  multilingual = $state(false);

  readonly reason: AccessReason = $derived(
    accessReason({
      role: this.role,
      isCloud: this.isCloud,
      roomStatus: this.roomStatus,
      multilingual: this.multilingual,
    }),
  );

  get readOnly(): boolean {
    return this.reason !== null;
  }
}

export const editorAccess = new EditorAccess();

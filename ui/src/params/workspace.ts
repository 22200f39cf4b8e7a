import type { ParamMatcher } from '@sveltejs/kit';
import { isWorkspaceView, type WorkspaceView } from '$lib/workspace';

export const match = ((param: string): param is WorkspaceView =>
  isWorkspaceView(param)) satisfies ParamMatcher;
